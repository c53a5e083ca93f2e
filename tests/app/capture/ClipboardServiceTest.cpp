/*
 * Tests moving images between ClipboardService and the clipboard of the shared X server, with
 * xclip playing the other program. Import tests fill the clipboard, through xclip or by writing
 * from this process, call importImage and compare the decoded pixels or the error. Copy tests go
 * the other way: the service writes, and xclip lists the offered targets and pastes them. The
 * server's clipboard outlives a single test, so each test puts its own content there before
 * checking anything.
 */
#include "core/capture/ClipboardService.h"

#include "app/capture/ClipboardPrograms.h"
#include "core/image/ImageCodec.h"
#include "platform/qt/SystemClipboard.h"
#include "support/CraftedImages.h"
#include "support/ImageFixtures.h"
#include "support/QtPrinting.h"

#include <QColor>
#include <QImage>
#include <QTransform>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace tessary {
namespace {

using namespace test::images;
using ImportError = ClipboardService::ImportError;

const QString png = ClipboardService::pngType;
const QString tiff = ClipboardService::tiffType;

// 48 × 32 with four coloured quadrants, 8-bit RGB.
QImage picture()
{
    return quadrants(QImage::Format_RGB888);
}

// Another picture, so a test can tell which of two data was used.
QImage otherPicture()
{
    return distinctPixels(20, 10);
}

// The conversion to three 8-bit channels has to match samplesPerPixel below, and it drops any
// alpha. The orientation is only recorded in the page; the pixels are stored as they come.
QByteArray tiffOf(const QImage& image, int orientation = 0)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    return tiffBytes({TiffPage{.width = quint32(rgb.width()),
                               .height = quint32(rgb.height()),
                               .samplesPerPixel = 3,
                               .pixels = tiffPixels(rgb),
                               .orientation = orientation}});
}

// A PNG whose image data stops half-way.
QByteArray damagedPng()
{
    // Noise compresses poorly, so image data makes up nearly the whole file and a cut at half the
    // length lands inside it, leaving the start of the file intact.
    const QByteArray whole = pngOf(noise(64, 64).convertToFormat(QImage::Format_RGB888));
    return whole.left(whole.size() / 2);
}

QByteArray damagedTiff()
{
    // Losing just the last 100 bytes keeps the start of the file, so the data still looks like a
    // TIFF until it is decoded.
    const QByteArray whole = tiffOf(noise(64, 64));
    return whole.left(whole.size() - 100);
}

// Holds either the imported PNG or an error code with its message. On success the error is empty
// and so is the message.
struct ImportOutcome {
    QByteArray png{};
    std::optional<ImportError::Code> error{};
    QString message{};
};

// Turns the thrown ImportError into a value, so the case tables can compare it. Exceptions of
// other types pass through and fail the test.
ImportOutcome import(Clipboard& clipboard)
{
    try {
        return {.png = ClipboardService::importImage(clipboard)};
    } catch (const ImportError& error) {
        return {.error = error.code(), .message = error.message()};
    }
}

class ClipboardServiceTest : public ::testing::Test {
protected:
    // Changes made by xclip reach this object through the test thread's event loop, which is why
    // the xclip helpers take it as the clipboard to watch.
    SystemClipboard clipboard;
};

TEST_F(ClipboardServiceTest, AnotherProgramsImageArrivesAsFreshUprightPngWithoutItsMetadata)
{
    // Orientation 6: the stored pixels are seen turned a quarter clockwise.
    const QImage upright = picture().transformed(QTransform().rotate(90));
    // The tag asks for a quarter turn while the stored pixels stay unturned, so an import has to
    // apply the tag before dropping it.
    const QByteArray exif = pngChunk("eXIf", exifWithOrientation(6, false));
    // The explicit length carries the text past the zero byte after the keyword, where a plain C
    // string would stop.
    const QByteArray text = pngChunk("tEXt", QByteArray("Comment\0from the other program", 31));
    const struct {
        std::string label;
        QString target;
        QByteArray data;
    } cases[] = {
        {"PNG with EXIF and text", png, pngOf(picture(), exif + text)},
        {"TIFF only", tiff, tiffOf(picture(), 6)},
    };
    for (const auto& c : cases) {
        // Returns once xclip has been seen offering the target, so the import below cannot pick up
        // the previous case's data.
        test::xclip::copy(c.data, c.target, clipboard);
        const ImportOutcome outcome = import(clipboard);
        ASSERT_FALSE(outcome.error) << c.label << ": " << outcome.message.toStdString();
        // In the TIFF case this shows that the data was encoded anew and not passed through.
        EXPECT_TRUE(outcome.png.startsWith("\x89PNG\r\n\x1a\n")) << c.label;
        const std::vector<QByteArray> chunks = pngChunkTypes(outcome.png);
        for (const char* kept : {"eXIf", "tEXt", "iTXt", "zTXt"})
            EXPECT_EQ(std::count(chunks.begin(), chunks.end(), QByteArray(kept)), 0)
                << c.label << " " << kept;
        // The expected picture is 32 × 48, turned from 48 × 32, so an import that ignored the
        // orientation would already differ in size.
        expectSamePixels(ImageCodec::decode(outcome.png), upright, c.label, QImage::Format_RGB888);
    }
}

TEST_F(ClipboardServiceTest, PngDataIsPreferredAndTiffDataStandsInForDamagedPng)
{
    const QImage sound = picture();
    // At 20 × 10 against 48 × 32, the size alone tells which of the two was imported.
    const QImage other = otherPicture();
    const struct {
        std::string label;
        ClipboardItem item;
        QImage expected;
    } cases[] = {
        {"damaged PNG beside a sound TIFF", {{png, damagedPng()}, {tiff, tiffOf(other)}}, other},
        {"sound PNG beside another TIFF", {{png, pngOf(sound)}, {tiff, tiffOf(other)}}, sound},
        {"sound PNG beside a damaged TIFF", {{png, pngOf(sound)}, {tiff, damagedTiff()}}, sound},
        {"TIFF offered first", {{tiff, tiffOf(other)}, {png, pngOf(sound)}}, sound},
    };
    for (const auto& c : cases) {
        // Written by this process because xclip::copy offers a single target, while these cases
        // need PNG and TIFF side by side. The last case swaps their order to show that the type
        // decides, not the position.
        ASSERT_TRUE(clipboard.write(c.item)) << c.label;
        const ImportOutcome outcome = import(clipboard);
        ASSERT_FALSE(outcome.error) << c.label << ": " << outcome.message.toStdString();
        expectSamePixels(ImageCodec::decode(outcome.png), c.expected, c.label, QImage::Format_RGB888);
    }
}

TEST_F(ClipboardServiceTest, WithoutAUsableImageTheErrorSaysWhy)
{
    const QString noImage = QStringLiteral(
        "The clipboard does not contain an image. Copy an image, then choose Import from Clipboard again.");
    const QString invalidImage =
        QStringLiteral("The clipboard image is incomplete or could not be decoded. Nothing was imported.");
    const struct {
        std::string label;
        // Each case prepares the clipboard with its own function, since some need xclip and others
        // need a write from this process.
        std::function<void(SystemClipboard&)> fill;
        ImportError::Code error;
        QString message;
    } cases[] = {
        {"text from another program", [](SystemClipboard& c) { test::xclip::copyText("just words", c); },
         ImportError::Code::noImage, noImage},
        {"a damaged PNG from another program",
         [](SystemClipboard& c) { test::xclip::copy(damagedPng(), png, c); }, ImportError::Code::invalidImage,
         invalidImage},
        {"damaged PNG and damaged TIFF",
         [](SystemClipboard& c) {
             // A failing ASSERT returns from this lambda alone; the loop goes on to the import,
             // with the failure already recorded.
             ASSERT_TRUE(c.write({{png, damagedPng()}, {tiff, damagedTiff()}}));
         },
         ImportError::Code::invalidImage, invalidImage},
        {"an image in a type that is neither",
         [](SystemClipboard& c) {
             // The bytes are a sound PNG, so the noImage result shows that the import goes by the
             // offered type and does not probe the content.
             ASSERT_TRUE(c.write({{QStringLiteral("image/bmp"), pngOf(picture())}}));
         },
         ImportError::Code::noImage, noImage},
        {"an empty clipboard",
         [](SystemClipboard& c) {
             // An image is put there first, so the noImage result must come from the clearing and
             // not from what an earlier case left behind.
             ASSERT_TRUE(c.write({{png, pngOf(picture())}}));
             c.clearContents();
         },
         ImportError::Code::noImage, noImage},
    };
    for (const auto& c : cases) {
        c.fill(clipboard);
        const ImportOutcome outcome = import(clipboard);
        // The optional compares unequal to a code when it is empty, so an import that wrongly
        // succeeds fails here too.
        EXPECT_EQ(outcome.error, c.error) << c.label;
        EXPECT_EQ(outcome.message, c.message) << c.label;
    }
}

// The real clipboard, onto which another program copies text right after this program has read the
// data of one type.
class ChangedWhileReading final : public Clipboard {
public:
    ChangedWhileReading(SystemClipboard& clipboard, QString afterType)
        : m_clipboard(clipboard)
        , m_afterType(std::move(afterType))
    {}

    qint64 changeCount() const override { return m_clipboard.changeCount(); }
    bool ownsContent() const override { return m_clipboard.ownsContent(); }
    std::optional<QByteArray> data(const QString& type) override
    {
        // The read finishes before the other program copies, so the caller receives the old
        // content while the change count has already moved on.
        std::optional<QByteArray> result = m_clipboard.data(type);
        if (type == m_afterType && !m_changed) {
            // Set before the copy, which runs the event loop, so the change happens once however
            // often this type is read.
            m_changed = true;
            // Waits until the wrapped clipboard has counted the change. When data returns, a
            // caller comparing changeCount with an earlier value is certain to see a difference.
            test::xclip::copyText("copied meanwhile", m_clipboard);
        }
        return result;
    }
    bool write(const ClipboardItem& item) override { return m_clipboard.write(item); }
    void clearContents() override { m_clipboard.clearContents(); }

    bool changed() const { return m_changed; }

private:
    // Borrowed from the test, so the wrapper must not outlive the clipboard it forwards to.
    SystemClipboard& m_clipboard;
    QString m_afterType;
    bool m_changed = false;
};

TEST_F(ClipboardServiceTest, AChangeWhileReadingWinsOverWhatWasRead)
{
    const struct {
        std::string label;
        std::function<void(SystemClipboard&)> fill;
        // The type whose reading sets off the change. A sound PNG ends the search, so the first
        // case uses PNG; in the other two the PNG gives nothing usable and the import goes on to
        // read TIFF, so the change comes after that last attempt.
        QString changedAfter;
    } cases[] = {
        {"a sound image was found", [](SystemClipboard& c) { test::xclip::copy(pngOf(picture()), png, c); },
         png},
        {"every try failed", [](SystemClipboard& c) { test::xclip::copy(damagedPng(), png, c); }, tiff},
        {"there was no image", [](SystemClipboard& c) { test::xclip::copyText("words", c); }, tiff},
    };
    for (const auto& c : cases) {
        c.fill(clipboard);
        ChangedWhileReading changing(clipboard, c.changedAfter);
        const ImportOutcome outcome = import(changing);
        // Without this check, a case naming a type the import does not read would test nothing
        // about a change.
        ASSERT_TRUE(changing.changed()) << c.label;
        EXPECT_EQ(outcome.error, ImportError::Code::changed) << c.label;
        EXPECT_EQ(
            outcome.message,
            QStringLiteral("The clipboard changed while reading the image. Try Import from Clipboard again."))
            << c.label;
    }
}

TEST_F(ClipboardServiceTest, ACopyIsOneItemThatOtherProgramsPasteAsPngOrTiff)
{
    // Alpha included: the TIFF must keep it as the PNG does.
    QImage image = picture().convertToFormat(QImage::Format_RGBA8888);
    // Makes the top row half transparent, alpha 128 of 255, and leaves the other 31 rows opaque,
    // so lost alpha shows up as a pixel difference.
    for (int x = 0; x < image.width(); ++x)
        image.setPixelColor(x, 0, QColor(10, 200, 30, 128));
    // JPEG or TIFF in, like any data the codec reads: here a TIFF of the opaque picture.
    const struct {
        std::string label;
        QByteArray data;
        QImage expected;
    } cases[] = {
        {"PNG with alpha", pngOf(image), image},
        {"TIFF", tiffOf(picture()), picture()},
    };
    for (const auto& c : cases) {
        // Text from another program goes first, so the later check for UTF8_STRING shows that the
        // copy replaced the old content instead of adding to it.
        test::xclip::copyText("before", clipboard);
        ASSERT_TRUE(ClipboardService::copyImage(c.data, clipboard)) << c.label;
        EXPECT_TRUE(clipboard.ownsContent()) << c.label;

        const QStringList offered = test::xclip::targets();
        EXPECT_TRUE(offered.contains(png)) << c.label;
        EXPECT_TRUE(offered.contains(tiff)) << c.label;
        EXPECT_FALSE(offered.contains(ClipboardService::passwordManagerHintType)) << c.label;
        EXPECT_FALSE(offered.contains(QStringLiteral("UTF8_STRING"))) << c.label;
        for (const QString& type : {png, tiff}) {
            // Both types are checked with the same expected picture, as a pasting program may
            // choose either one.
            const std::optional<QByteArray> pasted = test::xclip::paste(type);
            ASSERT_TRUE(pasted) << c.label << " " << type.toStdString();
            // One step of rounding where the TIFF reader premultiplies half-transparent pixels.
            expectSamePixels(ImageCodec::decode(*pasted), c.expected, c.label + " " + type.toStdString(),
                             QImage::Format_RGBA8888, 1);
        }
    }
}

TEST_F(ClipboardServiceTest, APreparedImageIsCopiedAsGivenAndPastesAsBoth)
{
    test::xclip::copyText("before", clipboard);
    const QByteArray given = pngOf(picture());
    // The PNG and the pixels are handed over separately: the first is pasted byte for byte, the
    // second is what the offered TIFF is made from.
    ASSERT_TRUE(ClipboardService::copyPrepared(
        ClipboardService::PreparedImage{.png = given, .pixels = picture()}, clipboard));
    EXPECT_TRUE(clipboard.ownsContent());
    const QStringList offered = test::xclip::targets();
    EXPECT_TRUE(offered.contains(png)) << offered.join(' ').toStdString();
    EXPECT_TRUE(offered.contains(tiff)) << offered.join(' ').toStdString();
    // The PNG goes over as given, byte for byte.
    EXPECT_EQ(test::xclip::paste(png), std::optional<QByteArray>(given));

    const std::optional<QByteArray> pasted = test::xclip::paste(tiff);
    ASSERT_TRUE(pasted.has_value());
    // No tolerance is needed, unlike in the test before, because these pixels are opaque and
    // premultiplying changes nothing.
    expectSamePixels(ImageCodec::decode(*pasted), picture(), "TIFF", QImage::Format_RGB888, 0);

    // Without pixels no TIFF is offered; the PNG alone is still a copy.
    ASSERT_TRUE(ClipboardService::copyPrepared(ClipboardService::PreparedImage{.png = given}, clipboard));
    // The previous copy offered a TIFF, so its absence now also shows that the new copy replaced
    // the whole offer.
    const QStringList pngOnly = test::xclip::targets();
    EXPECT_TRUE(pngOnly.contains(png)) << pngOnly.join(' ').toStdString();
    EXPECT_FALSE(pngOnly.contains(tiff)) << pngOnly.join(' ').toStdString();
    EXPECT_EQ(test::xclip::paste(png), std::optional<QByteArray>(given));
}

TEST_F(ClipboardServiceTest, DataThatDoesNotDecodeIsNotCopiedAndTheClipboardKeepsItsContent)
{
    test::xclip::copyText("keep me", clipboard);
    // Taken after the text has arrived, so any later difference would come from the service.
    const qint64 before = clipboard.changeCount();
    // Three kinds of bad input: an image that breaks off, bytes that are no image, and no bytes at
    // all.
    for (const QByteArray& data : {damagedPng(), QByteArray("not an image"), QByteArray()}) {
        EXPECT_FALSE(ClipboardService::copyImage(data, clipboard));
    }
    // An equal count rules out that the clipboard was cleared or rewritten on the way; the paste
    // below confirms that the other program's text is still served.
    EXPECT_EQ(clipboard.changeCount(), before);
    EXPECT_EQ(test::xclip::paste(QStringLiteral("UTF8_STRING")), QByteArray("keep me"));
}

} // namespace
} // namespace tessary
