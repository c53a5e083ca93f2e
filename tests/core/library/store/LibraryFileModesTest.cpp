#include "core/capture/CaptureSource.h"
#include "core/editing/VideoEditRecipe.h"
#include "core/image/ImageCodec.h"
#include "core/import/FolderImportCoordinator.h"
#include "core/library/OCRJob.h"
#include "core/library/StoredImage.h"
#include "core/library/backup/LibraryBackup.h"
#include "core/library/store/CapturedImage.h"
#include "core/library/store/ImageStore.h"
#include "core/library/store/IngestPhase.h"
#include "core/recording/RecordingSession.h"
#include "core/recording/RecordingStream.h"
#include "platform/MovieEncoder.h"
#include "support/FileModes.h"
#include "support/ImageFixtures.h"
#include "support/ImageStoreTestFiles.h"
#include "support/ManualClock.h"
#include "support/MovieRoles.h"
#include "support/QtPrinting.h"
#include "support/TemporaryFolder.h"
#include "support/TestValues.h"

#include <QFile>
#include <chrono>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace tessary;
using test::entriesNotPrivate;
using test::kMay2024;

namespace {

const Timestamp kJanuary2023 = Timestamp::fromUnixSeconds(1673000000);

StoredImage saveCapture(ImageStore& store, int width, Timestamp capturedAt = kMay2024)
{
    const QImage pixels = test::images::distinctPixels(width, 31).convertToFormat(QImage::Format_RGB32);
    return store.saveImage(
        CapturedImage{.pixels = pixels, .size = pixels.size(), .png = ImageCodec::encodePNG(pixels)},
        capturedAt, CaptureSource(CaptureSource::Kind::display, {}));
}

struct Interrupted {};

// Imports one file written into a watched folder once it has stayed unchanged.
void importOne(ImageStore& store, const QString& inbox)
{
    ManualClock clock;
    FolderImportCoordinator importer(store, FolderImportMode::images, 0.8, clock);
    importer.begin(inbox);
    test::writeFile(inbox + "/shot.png", test::pngOf(9, 7));
    Timestamp now = Timestamp::fromUnixSeconds(1'800'000'000);
    size_t imported = 0;
    for (int pass = 0; pass < 3; ++pass, now = now + 0.5)
        imported += importer.scan(now).size();
    ASSERT_EQ(imported, 1u);
}

void recognizeAll(ImageStore& store)
{
    int recognized = 0;
    while (const std::optional<OCRJob> job = store.leaseNextOCRJob(kMay2024)) {
        store.completeOCRJob(*job, "private words on the screen", kMay2024);
        ++recognized;
    }
    ASSERT_GT(recognized, 0);
}

} // namespace

// Screen content is private: whatever the umask lets others read, nothing the program writes into a
// library, a backup or a restored library is theirs to read or list.
TEST(LibraryFileModesTest, WithAUmaskOf022EveryFileWrittenIsTheOwnersOnly)
{
    test::TemporaryFolder folder;
    const QString inbox = folder.file("Inbox");
    ASSERT_TRUE(QDir().mkpath(inbox));
    const QString root = folder.file("Library");
    const QString backup = folder.file("Backups/Monday");
    const QString restored = folder.file("Restored/Library");
    test::UmaskScope mask(022);

    // Ingests cut off once their journal and pixels are staged, as a crash would leave them.
    std::optional<IngestPhase> interruptAt;
    ImageStore::Options options;
    options.ingestPhaseObserver = [&](IngestPhase phase) {
        if (phase == interruptAt)
            throw Interrupted();
    };
    ImageStore store(root, options);
    saveCapture(store, 40);
    interruptAt = IngestPhase::pixelsStaged;
    EXPECT_THROW(saveCapture(store, 44), Interrupted);
    // Its journal lost: the next preparation sets the pixels aside in Staging/Quarantine.
    const QStringList journals = QDir(root + "/Staging").entryList({"*.json"}, QDir::Files);
    ASSERT_EQ(journals.size(), 1);
    ASSERT_TRUE(QFile::remove(root + "/Staging/" + journals.first()));
    // Whole: the next preparation moves it into a month folder of its own.
    EXPECT_THROW(saveCapture(store, 45, kJanuary2023), Interrupted);
    interruptAt.reset();
    importOne(store, inbox);
    ASSERT_EQ(test::filesBelow(root + "/Staging/Quarantine").size(), 1);
    ASSERT_TRUE(QDir(root + "/Originals/2023/01").exists());
    const StoredImage trashed = saveCapture(store, 41);
    const StoredImage purged = saveCapture(store, 42);
    recognizeAll(store);
    store.setTrashed(trashed.id, true);
    store.setTrashed(purged.id, true);
    ASSERT_EQ(store.purgeTrash(purged.id), 1);

    store.backup(backup);
    LibraryBackup::verify(backup);
    LibraryBackup::restore(backup, restored);
    ImageStore reopened(restored);
    ASSERT_EQ(reopened.loadAll().size(), 4u);
    saveCapture(reopened, 43);

    // Read while both stores are open, so their databases' -wal and -shm files are there too.
    for (const QString& library : {root, restored})
        ASSERT_TRUE(QFile::exists(library + "/library.sqlite-wal")) << library.toStdString();
    for (const QString& written : {root, backup, restored}) {
        const QStringList open = entriesNotPrivate(written);
        EXPECT_TRUE(open.isEmpty()) << open.join("\n").toStdString();
    }
    // The folders made on the way to a backup or a restore are the program's too.
    EXPECT_EQ(test::modeOf(folder.file("Backups")), 0700u);
    EXPECT_EQ(test::modeOf(folder.file("Restored")), 0700u);
}

// The media libraries create the movies they write by name, for everyone to read unless kept from it.
TEST(LibraryFileModesTest, WithAUmaskOf022RecordedAndEditedMoviesAreTheOwnersOnly)
{
    test::TemporaryFolder folder;
    const QString root = folder.file("Library");
    test::UmaskScope mask(022);
    ImageStore::Options options = test::withMovies();
    options.volumeCapacity = [](const QString&) -> std::optional<qint64> { return 20'000'000'000; };
    ImageStore store(root, options);

    // Recorded as the recorder writes, with the computer's sound and the microphone on tracks of their own.
    const RecordingSession session = store.beginRecording(true, true, std::nullopt);
    const QString staged = session.url.toLocalFile();
    {
        const std::unique_ptr<MovieEncoder> encoder =
            MovieEncoder::open({.path = staged, .size = {64, 48}, .videoBitRate = 500'000, .audioTracks = 2});
        QImage frame(64, 48, QImage::Format_RGB32);
        frame.fill(Qt::darkCyan);
        const std::vector<float> silence(size_t(2 * 4800), 0.0f);
        for (int i = 0; i < 10; ++i) {
            encoder->appendVideo(encoder->convertVideo(frame), std::chrono::milliseconds(100 * i));
            for (int track = 0; track < 2; ++track)
                encoder->appendAudio(track, silence, qint64(i) * 4800);
        }
        encoder->finish(std::chrono::seconds(1));
    }
    EXPECT_EQ(test::modeOf(staged), 0600u) << "as recorded";
    mixAudioTracks(staged);
    EXPECT_EQ(test::modeOf(staged), 0600u) << "with its sound mixed";
    const StoredImage recording = store.saveRecording(session);
    EXPECT_EQ(test::modeOf(recording.url), 0600u) << "saved";

    const StoredImage edited =
        store.saveEditedVideo(recording.id, recording.revisionID.text(), {0, 0.5, {}, QRectF(0, 0, 32, 24)});
    ASSERT_TRUE(edited.url.toString().contains("/Revisions/")) << edited.url.toString().toStdString();
    EXPECT_EQ(test::modeOf(edited.url), 0600u) << "edited";
    const QStringList open = entriesNotPrivate(root);
    EXPECT_TRUE(open.isEmpty()) << open.join("\n").toStdString();
}

// A library written before its files were private: its folder and what is directly in it are narrowed
// when it is opened, which puts everything deeper out of others' reach; those files keep their modes.
TEST(LibraryFileModesTest, AnEarlierLibraryIsClosedToOthersWhenOpened)
{
    test::TemporaryFolder folder;
    const QString root = folder.file("Library");
    QString original;
    {
        test::UmaskScope mask(022);
        ImageStore store(root);
        original = saveCapture(store, 40).url;
    }
    const QStringList widened = {root, root + "/Originals", root + "/Staging", root + "/library.sqlite"};
    for (const QString& path : widened)
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), QFileInfo(path).isDir() ? 0755 : 0644), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(original).constData(), 0644), 0);

    ImageStore reopened(root);
    ASSERT_EQ(reopened.loadAll().size(), 1u);
    for (const QString& path : widened)
        EXPECT_EQ(test::modeOf(path), QFileInfo(path).isDir() ? 0700u : 0600u) << path.toStdString();
    EXPECT_EQ(test::modeOf(original), 0644u) << "files deeper in are not rewritten";
}
