#include "app/model/LibraryModelFixture.h"
#include "core/editing/ImageEditRecipe.h"
#include "support/LibraryAnswers.h"
#include "support/QtPrinting.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

using namespace tessary;
using namespace tessary::test;

namespace {

// A figure of this process's memory from /proc/self/status, in kB.
qint64 memoryFigure(const char* name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Read whole rather than line by line, since files under /proc report a size of 0 and an
    // end-of-file test based on size would stop at once.
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The name includes its colon. For "VmRSS:   5120 kB" the rest is trimmed to "5120 kB",
        // and its first word gives 5120.
        if (line.startsWith(name))
            return line.mid(qstrlen(name)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

class LibraryModelExportTest : public LibraryModelFixture {
protected:
    ScriptedLibraryDialogs answers;
    RecordingFileManager files;
    // Declared last so that it is destroyed before the two recorders it points to.
    std::unique_ptr<LibraryModel> model;

    void SetUp() override
    {
        // Both pointers are set before makeModel(), so that the model is built with these
        // recorders.
        dialogs = &answers;
        fileManager = &files;
        model = makeModel();
    }

    // All items made here carry the same id, so tests tell them apart by file and title.
    LibraryItem itemWithFile(const QString& name, const QByteArray& bytes, const QString& title = {})
    {
        const QString path = folder.file(QStringLiteral("library/") + name);
        writeFile(path, bytes);
        LibraryItem item{.id = QStringLiteral("AAAAAAAA-0000-4000-8000-000000000001"), .title = title};
        item.url = path;
        return item;
    }

    // Exports and waits until the export has ended.
    void exportAndWait(const LibraryItem& item, std::chrono::seconds within = std::chrono::seconds(60))
    {
        // The callback is awaited for exports that succeed, fail, are cancelled or have no file,
        // so it has to run in each case. It writes to this local, which is why the wait must not
        // be left out.
        bool done = false;
        model->exports().exportItem(item, [&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }, within));
    }
};

} // namespace

TEST_F(LibraryModelExportTest, TheSaveDialogOffersTheSuggestedNameAndTheCopyLandsWhereChosen)
{
    const QByteArray png = pngOf(9, 7);
    LibraryItem image = itemWithFile(QStringLiteral("ABC.png"), png, QStringLiteral("Q3: plan/notes"));
    LibraryItem untitled = itemWithFile(QStringLiteral("DEF.png"), png);
    LibraryItem named = itemWithFile(QStringLiteral("GHI.png"), png, QStringLiteral("ignored"));
    AnalysisResult analysis;
    analysis.fileName = QStringLiteral("report.PNG");
    named.analysis = analysis;
    // No export file is queued yet, so each dialog is answered as cancelled after recording the
    // name it was offered.
    for (const LibraryItem& item : {image, untitled, named})
        exportAndWait(item);
    // A colon and a slash in a title each become a hyphen, and a missing title becomes
    // "Screenshot". The analysis's file name wins over the title, and its ".PNG" gives way to the
    // file's own ".png".
    EXPECT_EQ(answers.suggestedNames,
              (QStringList{QStringLiteral("Q3- plan-notes.png"), QStringLiteral("Screenshot.png"),
                           QStringLiteral("report.png")}));
    EXPECT_TRUE(filesBelow(folder.file(QStringLiteral("out"))).isEmpty()) << "all cancelled";
    EXPECT_EQ(model->feedback().status(), LibraryFeedback().status());

    // Confirmed: the file is copied whole, over what was there.
    const QString target = folder.file(QStringLiteral("out/plan.png"));
    writeFile(target, "an older file");
    answers.exportFiles = {target};
    model->exports().exportItem(image);
    // Registered before the call returns, so the wait below cannot end before the copy has
    // started.
    EXPECT_EQ(activity.operations().values(), QStringList{QString(ApplicationActivity::libraryOperation)});
    ASSERT_TRUE(waitUntil([&] { return activity.operations().isEmpty(); }));
    EXPECT_EQ(model->feedback().status(), QStringLiteral("Exported image"));
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), png);
    // Hidden files are listed too, so a temporary file left beside the target would be noticed.
    EXPECT_EQ(QDir(folder.file(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("plan.png")});

    // A sample has no file: nothing is asked.
    answers.suggestedNames.clear();
    exportAndWait(LibraryItem::samples().constFirst());
    EXPECT_TRUE(answers.suggestedNames.isEmpty());
}

TEST_F(LibraryModelExportTest, ARecordingIsStreamedWithoutBeingReadIntoMemory)
{
    // A sparse 2 GB recording: the copy is real, the disk holds almost nothing of the source.
    const QString source = folder.file(QStringLiteral("library/clip.mov"));
    QDir().mkpath(QFileInfo(source).absolutePath());
    // Widened before the shift: 2 << 30 is 2147483648, one more than a signed 32-bit integer
    // holds.
    constexpr qint64 kSize = qint64(2) << 30;
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(kSize));
        // Only the last four bytes are written, so finding them in the copy shows that it reached
        // the very end. The file closes with this block, before the export reads it.
        ASSERT_TRUE(file.seek(kSize - 4));
        ASSERT_EQ(file.write("tail"), 4);
    }
    LibraryItem recording{.id = QStringLiteral("AAAAAAAA-0000-4000-8000-000000000002")};
    recording.url = source;
    recording.mediaKind = MediaKind::video;
    const QString target = folder.file(QStringLiteral("out/clip.mov"));
    QDir().mkpath(QFileInfo(target).absolutePath());
    answers.exportFiles = {target};

    // The peak is reset, so it tells the most this export held at once.
    {
        // Writing 5 here makes Linux reset the process's peak resident size. QFile buffers the
        // write, so it is the close at the end of the block that delivers it before any figure is
        // read.
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        ASSERT_TRUE(clear.open(QIODevice::WriteOnly));
        ASSERT_EQ(clear.write("5"), 1);
    }
    const qint64 before = memoryFigure("VmRSS:");
    // Two gigabytes written: on a disk shared with a loaded machine that can take minutes.
    exportAndWait(recording, std::chrono::seconds(600));
    const qint64 peak = memoryFigure("VmHWM:");
    ASSERT_GT(before, 0);
    // The limit is 65536 kB, or 64 MB. Reading the whole recording into memory would add about
    // 2097152 kB.
    EXPECT_LT(peak - before, 64 * 1024) << "kB held beyond the start: " << peak - before;

    EXPECT_EQ(model->feedback().status(), QStringLiteral("Exported recording"));
    EXPECT_EQ(model->feedback().error(), std::nullopt);
    QFile copy(target);
    ASSERT_EQ(copy.size(), kSize);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    ASSERT_TRUE(copy.seek(kSize - 4));
    EXPECT_EQ(copy.read(4), "tail");
}

TEST_F(LibraryModelExportTest, AFailedCopyShowsWhyAndLeavesNothingBehind)
{
    const LibraryItem image = itemWithFile(QStringLiteral("ABC.png"), pngOf(3, 3), QStringLiteral("shot"));
    const QString target = folder.file(QStringLiteral("out/shot.png"));
    QDir().mkpath(QFileInfo(target).absolutePath());
    model->feedback().setStatus(QStringLiteral("before"));
    // Removed once the item already names it, so the failure comes from the source, whose path the
    // error has to contain.
    QFile::remove(*image.url);
    answers.exportFiles = {target};
    exportAndWait(image);
    ASSERT_TRUE(model->feedback().error().has_value());
    EXPECT_TRUE(model->feedback().error()->contains(*image.url));
    EXPECT_EQ(model->feedback().status(), QStringLiteral("before"));
    // Nothing may be left in the target folder, not even a partly written copy.
    EXPECT_TRUE(filesBelow(folder.file(QStringLiteral("out"))).isEmpty());
}

TEST_F(LibraryModelExportTest, RevealingShowsTheFileOrFallsBackToItsFolder)
{
    const LibraryItem image = itemWithFile(QStringLiteral("ABC.png"), pngOf(3, 3));
    model->exports().revealInFinder(image);
    EXPECT_EQ(files.shown, QStringList{*image.url});
    EXPECT_TRUE(files.openedFolders.isEmpty());

    model->feedback().setStatus(QStringLiteral("before"));
    // The file manager now refuses requests, which leads to the fallback of opening the containing
    // folder.
    files.takesRequests = false;
    model->exports().revealInFinder(image);
    // From here on this name means the image's folder and hides the fixture's test folder.
    const QString folder = QFileInfo(*image.url).absolutePath();
    EXPECT_EQ(files.openedFolders, QStringList{folder});
    EXPECT_EQ(model->feedback().status(), QStringLiteral("before")) << "the folder opened: nothing to say";

    // Neither a file manager nor a program for folders: the user is told, not left waiting.
    files.opensFolders = false;
    model->exports().revealInFinder(image);
    EXPECT_EQ(model->feedback().status(),
              QStringLiteral("Could not show the file: no file manager opened “%1”").arg(folder));

    files.shown.clear();
    model->exports().revealInFinder(LibraryItem::samples().constFirst());
    EXPECT_TRUE(files.shown.isEmpty());
}

TEST_F(LibraryModelExportTest, RevealingTheOriginalShowsTheFirstFileOfTheKindTheItemNames)
{
    const StoredImage image = addCapture(kStart);
    // Saving an edit moves the item's url to the edited file, so the original can no longer be
    // read off the item and has to be looked up in the store.
    const StoredImage edit = seed().saveEditedImage(image.id, image.revisionID.text(), ImageEditRecipe{});
    markRecognised();
    start(*model);
    ASSERT_EQ(model->item(image.id)->url, edit.url);

    // An edited image: the picture its edits were made from, not the edit shown.
    model->exports().revealOriginal(*model->item(image.id));
    ASSERT_TRUE(waitUntil([&] { return !files.shown.isEmpty(); }));
    EXPECT_EQ(files.shown, QStringList{image.url});
    EXPECT_EQ(model->feedback().error(), std::nullopt);

    // An item named a recording whose capture is an image has no original movie.
    files.shown.clear();
    // Only this copy claims to be a recording. The stored row still says image, and the mismatch
    // has to end in an error rather than reveal the wrong file.
    LibraryItem notAVideo = *model->item(image.id);
    notAVideo.mediaKind = MediaKind::video;
    model->exports().revealOriginal(notAVideo);
    ASSERT_TRUE(waitUntil([&] { return model->feedback().error().has_value(); }));
    EXPECT_EQ(*model->feedback().error(),
              QStringLiteral("This video changed or was moved to Trash. Reopen it before editing."));
    EXPECT_TRUE(files.shown.isEmpty());

    // A recording: its first revision's movie, whatever its item says.
    model->feedback().setError(std::nullopt);
    // Changes the row behind the model's back. The listed item still says image, so the kind is
    // set by hand on the copy below.
    execute(QStringLiteral("UPDATE screenshots SET mediaKind = 'video' WHERE id = '%1'").arg(image.id));
    LibraryItem stale = *model->item(image.id);
    stale.mediaKind = MediaKind::video;
    // A path that does not exist here: revealing must take the file from the store's first
    // revision and not from the item.
    stale.url = QStringLiteral("/elsewhere/edited.mov");
    model->exports().revealOriginal(stale);
    ASSERT_TRUE(waitUntil([&] { return !files.shown.isEmpty(); }));
    EXPECT_EQ(files.shown, QStringList{image.url});
    EXPECT_EQ(model->feedback().error(), std::nullopt);

    // An image the store no longer holds.
    files.shown.clear();
    // The kind is put back to image, so the unknown id is the only thing wrong, and the message is
    // the one for screenshots.
    LibraryItem gone = notAVideo;
    gone.mediaKind = MediaKind::image;
    gone.id = QStringLiteral("AAAAAAAA-0000-4000-8000-0000000000FF");
    model->exports().revealOriginal(gone);
    ASSERT_TRUE(waitUntil([&] { return model->feedback().error().has_value(); }));
    EXPECT_EQ(*model->feedback().error(), QStringLiteral("This screenshot is no longer in the library."));
    EXPECT_TRUE(files.shown.isEmpty());
}
