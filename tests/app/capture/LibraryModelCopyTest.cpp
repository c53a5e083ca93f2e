/*
 * Tests how the library model copies an item to the clipboard and what it reports about it. An
 * item is backed by a real file in the fixture's folder and handed to copyImage or copyFile; the
 * tests then check the status or error in the model's feedback, the outcome given to a callback,
 * and the clipboard, read directly or through xclip. Copying an image file finishes later, so
 * those tests wait for the report before looking at the clipboard. Recordings, samples and
 * copyFile are checked directly after the call.
 */
#include "app/capture/ClipboardPrograms.h"
#include "app/model/LibraryModelFixture.h"
#include "core/capture/ClipboardService.h"
#include "platform/qt/SystemClipboard.h"
#include "support/EventLoop.h"

#include <QFile>
#include <QImage>
#include <QUrl>
#include <vector>

namespace tessary::test {
namespace {

class LibraryModelCopy : public LibraryModelFixture {
protected:
    std::unique_ptr<LibraryModel> model = makeModel();
    SystemClipboard clipboard;

    // Writes the bytes as they are, so a test can give an image name to data that is no image. The
    // file is closed before the item is returned, so a copy started next finds it complete.
    LibraryItem itemWithFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = folder.file(name);
        QFile file(path);
        // EXPECT and not ASSERT, because a fatal assertion needs a function returning void.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        // Items made here share one id, even within a test; they are told apart by their file and
        // by the callback's outcome.
        LibraryItem item{.id = QStringLiteral("AAAAAAAA-0000-4000-8000-000000000001"), .title = name};
        item.url = path;
        return item;
    }
};

TEST_F(LibraryModelCopy, AnImageGoesToTheClipboardAsPng)
{
    const LibraryItem item = itemWithFile(QStringLiteral("shot.png"), pngOf(6, 4, qRgb(200, 10, 10)));
    model->copyImage(item, clipboard);
    // The status is the sign that the copy is done; reading the clipboard before it could find the
    // earlier content.
    ASSERT_TRUE(waitUntil(
        [&] { return model->feedback().status() == QString::fromUtf8("Image copied • ready to paste"); }));
    const std::optional<QByteArray> png = clipboard.data(ClipboardService::pngType);
    ASSERT_TRUE(png.has_value());
    const QImage image = QImage::fromData(*png, "PNG");
    EXPECT_EQ(image.size(), QSize(6, 4));
    // PNG is lossless, so the colour can be compared exactly.
    EXPECT_EQ(image.pixel(0, 0), qRgb(200, 10, 10));
}

TEST_F(LibraryModelCopy, ARecordingCopiesItsFileAndASampleCopiesNothing)
{
    LibraryItem recording = itemWithFile(QStringLiteral("clip.mp4"), "not really a movie");
    // The media kind selects the file copy. The content is no movie, which does not matter as the
    // file's address is copied and not its pixels.
    recording.mediaKind = MediaKind::video;
    model->copyImage(recording, clipboard);
    EXPECT_EQ(model->feedback().status(), "File copied");
    const std::optional<QByteArray> uris = clipboard.data(QStringLiteral("text/uri-list"));
    ASSERT_TRUE(uris.has_value());
    // A URI list ends its line with a line break, which has to be trimmed before the URL is parsed
    // back into a path.
    EXPECT_EQ(QUrl::fromEncoded(uris->trimmed()).toLocalFile(), *recording.url);

    // Taken after the recording's copy, so the comparison at the end covers the sample alone.
    const qint64 changes = clipboard.changeCount();
    model->copyImage(LibraryItem::samples().constFirst(), clipboard);
    EXPECT_EQ(model->feedback().status(),
              QString::fromUtf8("Fixture only • capture an image to copy real pixels"));
    EXPECT_EQ(clipboard.changeCount(), changes);
}

TEST_F(LibraryModelCopy, AnotherProgramPastesTheCopiedFileAsAUriList)
{
    // The space and the # are there to need escaping: unescaped, the # would start a URL fragment
    // and cut the path short. They become %20 and %23.
    const LibraryItem item = itemWithFile(QStringLiteral("a shot #1.png"), pngOf(4, 4));
    model->actions().copyFile(item, clipboard);
    EXPECT_EQ(model->feedback().status(), QStringLiteral("File copied"));
    const QByteArray url = QUrl::fromLocalFile(*item.url).toEncoded();
    EXPECT_TRUE(url.contains("%20") && url.contains("%23")) << "the path is written as a URL";
    // The two formats frame the same URL differently: the URI list ends with a carriage return and
    // line feed, the other puts "copy" on a line before it and adds nothing after.
    EXPECT_EQ(xclip::paste(QStringLiteral("text/uri-list")), std::optional<QByteArray>(url + "\r\n"));
    EXPECT_EQ(xclip::paste(QStringLiteral("x-special/gnome-copied-files")),
              std::optional<QByteArray>("copy\n" + url));
    const QStringList offered = xclip::targets();
    EXPECT_TRUE(offered.contains(QStringLiteral("text/uri-list")));
    EXPECT_FALSE(offered.contains(ClipboardService::pngType)) << "the file, not its pixels";
}

TEST_F(LibraryModelCopy, AFileThatCannotBeReadShowsTheErrorAndLeavesTheClipboard)
{
    const LibraryItem item = itemWithFile(QStringLiteral("gone.png"), pngOf(2, 2));
    // The item keeps its path while the file is gone, so the failure comes from reading and not
    // from a missing path.
    QFile::remove(*item.url);
    // Remembered because a read failure is reported through the error, and the status has to stay
    // as it was.
    const QString status = model->feedback().status();
    const qint64 changes = clipboard.changeCount();
    model->copyImage(item, clipboard);
    ASSERT_TRUE(waitUntil([&] { return model->feedback().error().has_value(); }));
    EXPECT_FALSE(model->feedback().error()->isEmpty());
    EXPECT_EQ(model->feedback().status(), status);
    EXPECT_EQ(clipboard.changeCount(), changes);
}

TEST_F(LibraryModelCopy, DataThatIsNotAnImageIsReportedAsNotCopied)
{
    const LibraryItem item = itemWithFile(QStringLiteral("broken.png"), "definitely not a png");
    const qint64 changes = clipboard.changeCount();
    model->copyImage(item, clipboard);
    // Unlike an unreadable file, data that was read but is no image is reported through the
    // status.
    ASSERT_TRUE(waitUntil([&] { return model->feedback().status() == "Image could not be copied"; }));
    EXPECT_EQ(clipboard.changeCount(), changes);
}

TEST_F(LibraryModelCopy, EachCopyHearsItsOwnOutcomeEvenWhenAFailureFollowsASuccess)
{
    std::vector<ItemActions::CopyOutcome> outcomes;
    // Stores each outcome by reference into the vector above, so the vector has to outlive the
    // copies. Each copy is awaited before the next one starts, which makes the index match the
    // order of the calls.
    const auto note = [&](const ItemActions::CopyOutcome& outcome) { outcomes.push_back(outcome); };

    const LibraryItem shot = itemWithFile(QStringLiteral("shot.png"), pngOf(5, 3, qRgb(10, 200, 30)));
    model->copyImage(shot, clipboard, note);
    ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 1; }));
    EXPECT_TRUE(outcomes[0].copied);
    EXPECT_EQ(outcomes[0].message, QString::fromUtf8("Image copied • ready to paste"));
    // Another program pastes the pixels.
    const std::optional<QByteArray> pasted = xclip::paste(ClipboardService::pngType);
    ASSERT_TRUE(pasted.has_value());
    const QImage image = QImage::fromData(*pasted, "PNG");
    EXPECT_EQ(image.size(), QSize(5, 3));
    // The last pixel of a 5 × 3 image, so the picture arrived whole to its far corner.
    EXPECT_EQ(image.pixel(4, 2), qRgb(10, 200, 30));

    // A file gone since: this copy's answer is the failure, while the status line still says what the
    // last successful copy did and the clipboard keeps its image.
    LibraryItem gone = itemWithFile(QStringLiteral("gone.png"), pngOf(2, 2));
    QFile::remove(*gone.url);
    model->copyImage(gone, clipboard, note);
    ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 2; }));
    EXPECT_FALSE(outcomes[1].copied);
    ASSERT_TRUE(model->feedback().error().has_value());
    // The callback hears the same text as the feedback's error, while the status checked below
    // still belongs to the first copy.
    EXPECT_EQ(outcomes[1].message, *model->feedback().error());
    EXPECT_NE(outcomes[1].message, outcomes[0].message);
    EXPECT_EQ(model->feedback().status(), QString::fromUtf8("Image copied • ready to paste"));
    // Compares with the bytes pasted before the failure, so even a rewrite with a different
    // encoding would show.
    EXPECT_EQ(xclip::paste(ClipboardService::pngType), pasted);

    // Data that is no image, a recording's file and a sample each answer once, with the status's text.
    struct Case {
        const char* label;
        LibraryItem item;
        bool copied;
        QString message;
    };
    LibraryItem recording = itemWithFile(QStringLiteral("clip.mp4"), "not really a movie");
    recording.mediaKind = MediaKind::video;
    const Case cases[] = {
        {"not an image", itemWithFile(QStringLiteral("broken.png"), "no png"), false,
         QStringLiteral("Image could not be copied")},
        {"recording", recording, true, QStringLiteral("File copied")},
        {"sample", LibraryItem::samples().constFirst(), false,
         QString::fromUtf8("Fixture only • capture an image to copy real pixels")},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so the count below belongs to this copy alone and a second answer
        // would be noticed.
        outcomes.clear();
        model->copyImage(c.item, clipboard, note);
        // Waiting suits all three cases: it passes at once if the callback has already run inside
        // copyImage.
        ASSERT_TRUE(waitUntil([&] { return !outcomes.empty(); })) << c.label;
        EXPECT_EQ(outcomes.size(), 1u) << c.label;
        EXPECT_EQ(outcomes[0].copied, c.copied) << c.label;
        EXPECT_EQ(outcomes[0].message, c.message) << c.label;
        EXPECT_EQ(model->feedback().status(), c.message) << c.label;
    }
}

} // namespace
} // namespace tessary::test
