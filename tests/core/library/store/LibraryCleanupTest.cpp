/*
 * Exercises how an ImageStore deletes captures, old edits and recordings for good, using real
 * files and a real SQLite database in a temporary folder. A deletion runs in two phases: the rows
 * go and the file paths are queued in pending_file_deletions, then the queued files are removed.
 * The tests check both the final state and what holds between the phases, such as which operations
 * are refused, what survives a kill, and what stays queued after a failure. They also cover the
 * storage figures, the original movie lookup, the trash cutoff query and the image codec.
 */
#include "core/common/Uuid.h"
#include "core/library/ImportSourceVersion.h"
#include "core/library/LibraryPathError.h"
#include "core/library/StoredImage.h"
#include "core/library/database/ScreenshotRepository.h"
#include "core/library/maintenance/FilesNotDeletedError.h"
#include "core/library/maintenance/LibraryMaintenanceError.h"
#include "core/library/store/CleanupRun.h"
#include "core/library/store/ImageIngest.h"
#include "core/library/store/ImageStore.h"
#include "core/library/store/ImageStoreError.h"
#include "core/library/store/VideoEditSave.h"
#include "platform/sqlite/SqliteConnectionPool.h"
#include "support/FileModes.h"
#include "support/ImageStoreTestFiles.h"
#include "support/QtPrinting.h"
#include "support/TemporaryFolder.h"
#include "support/TestValues.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tessary;
using test::column;
using test::filesBelow;
using test::kMay2024;
using test::pngOf;
using test::writeFile;

namespace {

using Code = LibraryMaintenanceError::Code;

// Reduces an operation to the code it was refused with, or nullopt when it ran to its end. Other
// exception types pass through, so an unexpected path or file error fails the test and is not
// mistaken for a refusal.
std::optional<Code> refusal(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const LibraryMaintenanceError& error) {
        return error.code();
    }
    return std::nullopt;
}

// Gives each test its own temporary folder, with the library one level down in "Library". That
// level lets a test place a file beside the library, where the relative path "../outside.png"
// leads, and still have it inside the temporary folder.
class LibraryCleanup : public ::testing::Test {
protected:
    QString root() const { return folder.file("Library"); }
    QString at(const QString& relative) const { return root() + "/" + relative; }

    // A real ingested image; answers its id.
    QString addImage(ImageStore& store, int side = 8)
    {
        // The side also sets the red channel, so images with different sides differ in both size
        // and colour, while two calls with the same side yield the same picture.
        return store.saveImage(pngOf(side, side, qRgb(side, 10, 20)), "png", kMay2024, std::nullopt).id;
    }

    // Runs one statement with text arguments inside a write on the store's own database. Going
    // through prepare() means the library is ready before the statement touches its tables.
    void sql(ImageStore& store, const QString& text, const QStringList& arguments = {})
    {
        store.prepare().database().write([&](SqliteConnection& c) {
            SqliteStatement s = c.prepare(text);
            // SQLite numbers its placeholders from 1, so arguments[0] goes to the first question
            // mark.
            for (int i = 0; i < arguments.size(); ++i)
                s.bind(i + 1, arguments[i]);
            s.run();
        });
    }

    // Writes the date straight into the row, because setTrashed takes only a flag and the cutoff
    // tests need an exact time.
    void trashAt(ImageStore& store, const QString& id, double unixSeconds)
    {
        store.prepare().database().write([&](SqliteConnection& c) {
            c.run("UPDATE screenshots SET trashedAt = ? WHERE id = ?", unixSeconds, id);
        });
    }

    // An edited revision of item over parent, with its file; it becomes active when asked. A video
    // revision also gets its poster, named by the item row when active.
    QString addRevision(ImageStore& store, const QString& item, const QString& parent, bool active,
                        bool video = false)
    {
        const QString rev = Uuid::newText();
        const QString path = "Revisions/" + rev + (video ? ".mp4" : ".png");
        // The bytes are filler and not a decodable picture or movie; the tests rely only on the
        // file's presence and its size, 3000 for a video and 700 for an image.
        writeFile(at(path), QByteArray(video ? 3000 : 700, 'r'));
        sql(store,
            "INSERT INTO revisions(id, screenshotID, relativePath, sha256, width, height, parentRevisionID, "
            "ocrState) VALUES (?, ?, ?, 'digest', 8, 8, ?, 'complete')",
            {rev, item, path, parent});
        // The poster is written whether or not the revision is active, and the revision row has no
        // column for it. Once a later revision takes over posterPath, no row names this file any
        // more, so a clean-up has to find it from the revision itself.
        if (video)
            writeFile(at("Posters/" + rev + ".png"), QByteArray(90, 'p'));
        // The revision row is already in place here, so the item is not pointed at a revision that
        // does not exist yet. A revision made active earlier becomes a superseded edit through
        // this same update.
        if (active)
            sql(store, "UPDATE screenshots SET activeRevisionID = ? WHERE id = ?", {rev, item});
        if (active && video)
            sql(store, "UPDATE screenshots SET posterPath = ? WHERE id = ?",
                {"Posters/" + rev + ".png", item});
        return rev;
    }

    // A recording as the recorder stores it: Recordings/<id>.mp4 and Posters/<id>.png.
    std::pair<QString, QString> addRecording(ImageStore& store)
    {
        // Item and first revision get separate ids. The movie and poster are named after the item,
        // whereas files from addRevision are named after the revision; tests that build paths by
        // hand depend on this difference.
        const QString id = Uuid::newText();
        const QString rev = Uuid::newText();
        writeFile(at("Recordings/" + id + ".mp4"), QByteArray(5000, 'm'));
        writeFile(at("Posters/" + id + ".png"), QByteArray(120, 'p'));
        sql(store,
            "INSERT INTO screenshots(id, activeRevisionID, createdAt, title, mediaKind, posterPath) "
            "VALUES (?, ?, 1715000000, 'Recording', 'video', ?)",
            {id, rev, "Posters/" + id + ".png"});
        // This revision has no parent, which marks it as the start of the chain that addRevision
        // extends.
        sql(store,
            "INSERT INTO revisions(id, screenshotID, relativePath, sha256, width, height, ocrState) "
            "VALUES (?, ?, ?, 'digest', 8, 8, 'complete')",
            {rev, id, "Recordings/" + id + ".mp4"});
        return {id, rev};
    }

    // Answers an empty string once the revision's row is gone. Passed to at(), that would give the
    // library folder itself, which exists, so a test that checks for a deleted file must read its
    // path before the deletion.
    QString pathOf(ImageStore& store, const QString& revision)
    {
        const QStringList paths =
            column(store, "SELECT relativePath FROM revisions WHERE id = '" + revision + "'");
        return paths.isEmpty() ? QString() : paths.first();
    }

    test::TemporaryFolder folder;
};

} // namespace

// One item stays, one trashed item has only its original, and one trashed item has an original and
// an active edit, so the purge must follow an item to all its revisions.
TEST_F(LibraryCleanup, PurgeDeletesTrashedItemsRowsAndFilesForGood)
{
    ImageStore store(root());
    const QString kept = addImage(store, 5);
    const QString gone = addImage(store, 6);
    const QString edited = addImage(store, 7);
    const QString editedOriginal = store.loadImage(edited)->revisionID.text();
    addRevision(store, edited, editedOriginal, true);
    store.setTrashed(gone, true);
    store.setTrashed(edited, true);
    const QStringList before = filesBelow(root() + "/Originals") + filesBelow(root() + "/Revisions");
    // Three originals and one edit; after the purge only the kept item's original may remain.
    ASSERT_EQ(before.size(), 4);

    store.purgeTrash();

    EXPECT_EQ(column(store, "SELECT id FROM screenshots"), QStringList{kept});
    EXPECT_EQ(column(store, "SELECT count(*) FROM revisions"), QStringList{"1"});
    // One record per purged item is expected, of kind screenshot. The edit that goes along with
    // its item leaves no record of its own.
    QStringList recorded = column(store, "SELECT id || ' ' || kind FROM deleted_records");
    // The ids are random and the query sets no order, so both lists are sorted before they are
    // compared.
    recorded.sort();
    QStringList expected{gone + " screenshot", edited + " screenshot"};
    expected.sort();
    EXPECT_EQ(recorded, expected);
    EXPECT_EQ(column(store, "SELECT count(*) FROM pending_file_deletions"), QStringList{"0"});
    EXPECT_EQ(filesBelow(root() + "/Revisions"), QStringList{}) << "the edit went with its item";
    EXPECT_EQ(filesBelow(root() + "/Originals").size(), 1);
    EXPECT_TRUE(QFile::exists(store.loadImage(kept)->url));
    EXPECT_FALSE(store.isCleaningFiles());
}

TEST_F(LibraryCleanup, PurgeChoosesItemsByIdAndStrictlyEarlierCutoff)
{
    enum class Target { none, early, untrashed };
    struct Case {
        const char* name;
        Target id;
        bool withCutoff;
        // Listed alphabetically, because the names found in the database are sorted before the
        // comparison.
        QStringList left; // which of early, atCutoff, untrashed remain
    };
    const double cutoff = 1716000000;
    const Case cases[] = {
        {"everything trashed", Target::none, false, {"untrashed"}},
        {"trashed strictly before the cutoff", Target::none, true, {"atCutoff", "untrashed"}},
        {"one trashed item", Target::early, false, {"atCutoff", "untrashed"}},
        {"one item not in the trash", Target::untrashed, false, {"atCutoff", "early", "untrashed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty library. The previous case's store was destroyed at the
        // end of its loop pass, so no connection is open on the files removed here.
        QDir(root()).removeRecursively();
        ImageStore store(root());
        const QString early = addImage(store, 3);
        const QString atCutoff = addImage(store, 4);
        const QString untrashed = addImage(store, 5);
        const QHash<QString, QString> names{
            {early, "early"}, {atCutoff, "atCutoff"}, {untrashed, "untrashed"}};
        // Half a second before the cutoff, 1715999999.5 against 1716000000, so a comparison that
        // rounded to whole seconds could miss this item.
        trashAt(store, early, cutoff - 0.5);
        trashAt(store, atCutoff, cutoff);
        // A path queued by an earlier run is carried out whatever the purge selects.
        writeFile(at("Revisions/leftover.png"), "x");
        sql(store, "INSERT INTO pending_file_deletions VALUES ('Revisions/leftover.png')");

        // Three outcomes: the early item, the untrashed item, or no id at all, which leaves the
        // choice to the trash state and the cutoff.
        const std::optional<QString> id = c.id == Target::early       ? std::optional(early)
                                          : c.id == Target::untrashed ? std::optional(untrashed)
                                                                      : std::nullopt;
        // The result counts items and not files. With everything trashed selected it is 3 - 1 = 2,
        // although the leftover path is removed as well; naming the untrashed item gives 3 - 3 =
        // 0, since an id does not override the need to be in the trash.
        const qint64 purged = store.purgeTrash(
            id, c.withCutoff ? std::optional(Timestamp::fromUnixSeconds(cutoff)) : std::nullopt);

        QStringList remaining;
        for (const QString& left : column(store, "SELECT id FROM screenshots"))
            remaining.append(names[left]);
        remaining.sort();
        EXPECT_EQ(remaining, c.left);
        EXPECT_EQ(filesBelow(root() + "/Originals").size(), c.left.size());
        EXPECT_EQ(column(store, "SELECT count(*) FROM deleted_records").first().toInt(), 3 - c.left.size());
        EXPECT_EQ(purged, 3 - c.left.size());
        EXPECT_FALSE(QFile::exists(at("Revisions/leftover.png")));
        EXPECT_EQ(column(store, "SELECT count(*) FROM pending_file_deletions"), QStringList{"0"});
    }
}

// The import record must outlive the capture it produced. If it went with the item, a file still
// lying in the watched folder would look new and come back after being purged.
TEST_F(LibraryCleanup, PurgedImportKeepsItsSourceRecordSoTheFileIsNotImportedAgain)
{
    ImageStore store(root());
    const ImportSourceVersion source{.folderIdentity = "folder-1", .fileIdentity = "file-7", .version = "v3"};
    const QString id =
        store
            .ingestImage(
                {.data = pngOf(4, 4), .fileExtension = "png", .capturedAt = kMay2024, .source = source})
            .id;
    store.setTrashed(id, true);
    store.purgeTrash(id);

    // The row keeps folder, file and version but loses its link to the capture. Joining text with
    // NULL yields NULL in SQL, so coalesce turns the missing link into a visible word.
    EXPECT_EQ(column(store, "SELECT folderIdentity || '/' || fileIdentity || '/' || version || '/' || "
                            "coalesce(screenshotID, '<null>') FROM import_sources"),
              QStringList{"folder-1/file-7/v3/<null>"});
    // Asks about the same file and version that was imported; an answer containing "file-7" means
    // the version counts as already seen.
    const QHash<QString, QString> baseline = store.prepare().database().write([](SqliteConnection& c) {
        return ScreenshotRepository::importFolderBaseline(c, "folder-1", {{"file-7", "v3"}});
    });
    EXPECT_EQ(baseline.value("file-7"), "v3") << "the watcher still knows this version";
    // The version is still known, but it no longer leads to an original, because the capture and
    // its file are gone.
    EXPECT_EQ(store.importedOriginalURL(source), std::nullopt);
}

// The item row names only the newest poster, so deleting by posterPath alone would leave the two
// older ones behind.
TEST_F(LibraryCleanup, PurgingARecordingRemovesEveryPosterItEverHad)
{
    ImageStore store(root());
    const auto [id, recording] = addRecording(store);
    const QString first = addRevision(store, id, recording, true, true);
    const QString second = addRevision(store, id, first, true, true);
    const QString image = addImage(store);
    trashAt(store, id, 1716000000);
    // One poster from the recording and one from each of the two cuts.
    ASSERT_EQ(filesBelow(root() + "/Posters").size(), 3);

    store.purgeTrash();

    EXPECT_EQ(filesBelow(root() + "/Posters"), QStringList{});
    EXPECT_EQ(filesBelow(root() + "/Recordings"), QStringList{});
    EXPECT_EQ(filesBelow(root() + "/Revisions"), QStringList{});
    EXPECT_EQ(column(store, "SELECT id FROM screenshots"), QStringList{image});
    EXPECT_EQ(column(store, "SELECT count(*) FROM pending_file_deletions"), QStringList{"0"});
    EXPECT_NE(first, second);
}

// A previous edit is a revision that is neither the item's original nor its active one. The test
// covers a single item first and then the whole library, including a trashed video.
TEST_F(LibraryCleanup, RemovePreviousEditsKeepsOriginalsAndActiveRevisions)
{
    ImageStore store(root());
    const QString item = addImage(store, 5);
    const QString original = store.loadImage(item)->revisionID.text();
    // Active for a moment, then replaced by the next line, which makes it a previous edit lying in
    // the middle of the parent chain.
    const QString superseded = addRevision(store, item, original, true);
    const QString active = addRevision(store, item, superseded, true);
    const QString other = addImage(store, 6);
    const QString otherOriginal = store.loadImage(other)->revisionID.text();
    // This edit was not made active, so the original still is, and the edit counts as a previous
    // one in the library-wide pass.
    const QString otherEdit = addRevision(store, other, otherOriginal, false);
    // A trashed video whose first edit was superseded: its movie and its poster go, the active ones stay.
    const auto [video, recording] = addRecording(store);
    const QString oldCut = addRevision(store, video, recording, true, true);
    const QString newCut = addRevision(store, video, oldCut, true, true);
    trashAt(store, video, 1716000000);
    // Both paths are read now because pathOf finds nothing after the rows are deleted.
    const QString supersededPath = pathOf(store, superseded);
    const QString otherEditPath = pathOf(store, otherEdit);

    store.removePreviousEdits(item);
    QStringList itemRevisions{original, active};
    itemRevisions.sort();
    EXPECT_EQ(column(store, "SELECT id FROM revisions WHERE screenshotID = '" + item + "' ORDER BY id"),
              itemRevisions);
    EXPECT_FALSE(QFile::exists(at(supersededPath)));
    EXPECT_TRUE(QFile::exists(at(pathOf(store, active))));
    EXPECT_TRUE(QFile::exists(store.loadImage(item)->url));
    EXPECT_TRUE(QFile::exists(at(otherEditPath))) << "another item's edit is not touched";
    // Unlike a purge, which records whole items, this deletion leaves a record of kind revision
    // for the edit it removed.
    EXPECT_EQ(column(store, "SELECT id || ' ' || kind FROM deleted_records"),
              QStringList{superseded + " revision"});

    // Without an id the deletion covers all items, so it now reaches the other image's edit and
    // the trashed video's old cut.
    store.removePreviousEdits();
    EXPECT_FALSE(QFile::exists(at(otherEditPath)));
    EXPECT_FALSE(QFile::exists(at("Revisions/" + oldCut + ".mp4")));
    EXPECT_FALSE(QFile::exists(at("Posters/" + oldCut + ".png")));
    EXPECT_TRUE(QFile::exists(at("Revisions/" + newCut + ".mp4")));
    EXPECT_TRUE(QFile::exists(at("Posters/" + newCut + ".png")));
    // The item row has named the newest cut's poster since the edits, yet the original recording's
    // poster has to stay along with its movie.
    EXPECT_TRUE(QFile::exists(at("Posters/" + video + ".png")));
    EXPECT_TRUE(QFile::exists(at("Recordings/" + video + ".mp4")));
    // Two for the edited image (original and active), one for the other image, and two for the
    // video (recording and newest cut): 2 + 1 + 2 = 5.
    EXPECT_EQ(column(store, "SELECT count(*) FROM revisions"), QStringList{"5"});
    EXPECT_EQ(column(store, "SELECT count(*) FROM screenshots"), QStringList{"3"});
    EXPECT_EQ(column(store, "SELECT count(*) FROM pending_file_deletions"), QStringList{"0"});
}

// The refusals have an order of precedence: a backup comes before a video edit, and a video edit
// before a running clean-up. The first half checks it with holds alone, the second from inside a
// clean-up's file phase.
TEST_F(LibraryCleanup, DeletingIsRefusedWhileABackupAVideoEditOrAnotherCleanupRuns)
{
    ImageStore store(root());
    const QString trashed = addImage(store);
    store.setTrashed(trashed, true);
    const std::function<void()> operations[] = {[&] { store.purgeTrash(); },
                                                [&] { store.removePreviousEdits(); }};

    for (const auto& operation : operations) {
        {
            // The edit begins before the backup, so the expected answer shows that the order of
            // starting does not decide which one is named.
            ImageStore::OperationHold edit = store.beginVideoEdit();
            ImageStore::OperationHold backup = store.beginBackup();
            EXPECT_EQ(refusal(operation), Code::backupInProgress) << "the backup is named first";
        }
        {
            // Two edits may be held at once, and a hold can be moved. The backup hold ended with
            // the block above; had it lingered, the answer here would still be backupInProgress.
            ImageStore::OperationHold edit = store.beginVideoEdit();
            ImageStore::OperationHold another = store.beginVideoEdit();
            ImageStore::OperationHold moved = std::move(another);
            EXPECT_EQ(refusal(operation), Code::videoEditInProgress);
        }
    }
    EXPECT_EQ(column(store, "SELECT id FROM screenshots"), QStringList{trashed})
        << "a refusal changes nothing";

    // During the file phase the store is free for other work, and every deletion started then is
    // refused: by the backup or video edit first, else as a second clean-up.
    std::vector<std::optional<Code>> seen;
    // The observer has to be in the options before the store exists, so it reaches the store
    // through this pointer, which is captured by reference and set before the purge starts.
    ImageStore* inner = nullptr;
    ImageStore::Options options;
    options.cleanupPhaseObserver = [&](CleanupPhase phase) {
        // The checks belong to the moment between the two phases; other notifications are ignored
        // so that each answer is collected once.
        if (phase != CleanupPhase::recordsCommitted)
            return;
        EXPECT_TRUE(inner->isCleaningFiles());
        EXPECT_EQ(inner->loadAll().size(), 0u) << "other operations run meanwhile";
        seen.push_back(refusal([&] { inner->purgeTrash(); }));
        seen.push_back(refusal([&] { inner->removePreviousEdits(); }));
        // A video edit may begin during a clean-up, and from then on it is named in place of the
        // clean-up. The backup begun below while this edit is still held takes precedence over
        // both.
        ImageStore::OperationHold edit = inner->beginVideoEdit();
        seen.push_back(refusal([&] { inner->purgeTrash(); }));
        ImageStore::OperationHold backup = inner->beginBackup();
        seen.push_back(refusal([&] { inner->removePreviousEdits(); }));
    };
    ImageStore observed(root(), options);
    inner = &observed;
    const auto message = [](Code code) { return LibraryMaintenanceError(code).message(); };
    observed.purgeTrash();
    const std::vector<std::optional<Code>> expected{Code::cleanupInProgress, Code::cleanupInProgress,
                                                    Code::videoEditInProgress, Code::backupInProgress};
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(observed.isCleaningFiles());
    EXPECT_EQ(message(Code::backupInProgress),
              "Wait for the library backup to finish before deleting files.");
    EXPECT_EQ(message(Code::videoEditInProgress), "Wait for video editing to finish before deleting files.");
    EXPECT_EQ(message(Code::cleanupInProgress), "Library cleanup is already running.");
    EXPECT_NO_THROW(observed.removePreviousEdits()) << "the holds ended with the observer";
}

// Uses the two steps of a deletion separately. The CleanupRun returned by the first step keeps the
// cleaning flag up for as long as it lives, whether or not its files have been removed.
TEST_F(LibraryCleanup, ADeletionInStepsHoldsOffOthersUntilItsRunEndsAndLeavesUndeletedFilesQueued)
{
    ImageStore store(root());
    const QString first = addImage(store, 5);
    const QString second = addImage(store, 6);
    const QString firstFile = store.loadImage(first)->url;
    const QString secondFile = store.loadImage(second)->url;
    store.setTrashed(first, true);

    // Held in an optional so that the test can end the run at a chosen point with reset().
    std::optional<CleanupRun> run(store.purgeTrashRecords());
    EXPECT_EQ(run->deletedItems(), 1);
    EXPECT_FALSE(store.loadImage(first).has_value()) << "the rows go in the first step";
    EXPECT_TRUE(QFile::exists(firstFile));
    EXPECT_TRUE(store.isCleaningFiles());
    EXPECT_EQ(refusal([&] { store.purgeTrash(); }), Code::cleanupInProgress);
    EXPECT_EQ(refusal([&] { (void)store.removePreviousEditRecords(); }), Code::cleanupInProgress);
    // Saving an edit is refused during a clean-up even though beginVideoEdit alone is allowed
    // then, as the observer in the previous test shows.
    EXPECT_EQ(refusal([&] {
                  (void)store.beginVideoEditSave(second, store.loadImage(second)->revisionID.text(), {});
              }),
              Code::cleanupInProgress);

    // Dropped before its files: the flag falls and the files stay queued for the next deletion.
    run.reset();
    EXPECT_FALSE(store.isCleaningFiles());
    EXPECT_TRUE(QFile::exists(firstFile));
    EXPECT_EQ(column(store, "SELECT count(*) FROM pending_file_deletions"), QStringList{"1"});

    store.setTrashed(second, true);
    {
        // This run is limited to the second item and counts only that one, but the file step works
        // from the queue, so it also removes the first item's file left by the dropped run.
        const CleanupRun next = store.purgeTrashRecords(second);
        EXPECT_EQ(next.deletedItems(), 1);
        store.removeQueuedFiles(next);
        EXPECT_TRUE(store.isCleaningFiles()) << "until the run is dropped";
    }
    EXPECT_FALSE(store.isCleaningFiles());
    EXPECT_FALSE(QFile::exists(firstFile));
    EXPECT_FALSE(QFile::exists(secondFile));
    EXPECT_EQ(column(store, "SELECT count(*) FROM pending_file_deletions"), QStringList{"0"});
}

// A queued path that leads out of the library must stop the deletion with an error, without
// touching the file and without leaving the store marked as cleaning.
TEST_F(LibraryCleanup, FailedFileDeletionReportsTheErrorClearsTheFlagAndStaysQueued)
{
    ImageStore store(root());
    const QString trashed = addImage(store);
    store.setTrashed(trashed, true);
    writeFile(folder.file("outside.png"), "keep me");
    // Seen from the library folder this path resolves to the file written above, so following it
    // blindly would delete a file that really exists.
    sql(store, "INSERT INTO pending_file_deletions VALUES ('../outside.png')");

    EXPECT_THROW(store.purgeTrash(), LibraryPathError);
    EXPECT_FALSE(store.isCleaningFiles());
    EXPECT_TRUE(QFile::exists(folder.file("outside.png")));
    EXPECT_EQ(column(store, "SELECT count(*) FROM screenshots"), QStringList{"0"}) << "rows went first";
    // Only the refused path is looked for; whether the trashed capture's own path is still queued
    // beside it is left open.
    EXPECT_TRUE(column(store, "SELECT path FROM pending_file_deletions").contains("../outside.png"));
    // A later deletion is not refused as a running clean-up.
    EXPECT_THROW(store.removePreviousEdits(), LibraryPathError);
}

TEST_F(LibraryCleanup, PurgeKilledBetweenItsPhasesIsFinishedByTheNextPreparation)
{
    QString trashed;
    QString keptURL;
    {
        // The stores used before the fork live in inner scopes, so they are closed by then. An
        // SQLite connection must not be carried across a fork into the child.
        ImageStore store(root());
        keptURL = store.loadImage(addImage(store, 5))->url;
        trashed = addImage(store, 6);
        store.setTrashed(trashed, true);
    }
    const QString trashedFile = [&] {
        ImageStore store(root());
        return store.loadImage(trashed)->url;
    }();
    const QStringList before = filesBelow(root());

    const pid_t child = ::fork();
    if (child == 0) {
        ImageStore::Options options;
        // SIGKILL cannot be caught and runs no destructors, so the child ends as in a crash, just
        // after the rows are committed and before a file is removed.
        options.cleanupPhaseObserver = [](CleanupPhase phase) {
            if (phase == CleanupPhase::recordsCommitted)
                ::raise(SIGKILL);
        };
        ImageStore store(root(), options);
        // Returns only if the kill did not happen. The child then leaves with status 0, and the
        // parent's check for a signal fails.
        store.purgeTrash();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

    EXPECT_TRUE(QFile::exists(trashedFile)) << "killed before any file went";
    {
        // Look without preparing: the rows are gone and the file is queued.
        ScreenshotRepository repository(root() + "/library.sqlite");
        // A count(*) query yields exactly one row, so the scalar can be read without checking for
        // a missing value.
        const auto count = [&](const QString& text) {
            return repository.database().read([&](SqliteConnection& c) { return *c.scalarInt64(text); });
        };
        EXPECT_EQ(count("SELECT count(*) FROM screenshots"), 1);
        EXPECT_EQ(count("SELECT count(*) FROM deleted_records WHERE kind = 'screenshot'"), 1);
        EXPECT_EQ(count("SELECT count(*) FROM pending_file_deletions"), 1);
    }

    // No deletion is asked for here; preparing the library is enough to work off the queue left by
    // the killed process.
    ImageStore store(root());
    store.prepare();
    QStringList expected = before;
    // Cuts the library folder and the slash after it from the path: with a root of 14 characters,
    // mid(15) leaves a path beginning at "Originals". This is the form filesBelow lists.
    expected.removeAll(trashedFile.mid(root().size() + 1));
    QStringList after = filesBelow(root());
    // The database's companions come and go with its connections; only library files are compared.
    const auto libraryFiles = [](QStringList files) {
        files.removeIf([](const QString& f) { return f.startsWith("library.sqlite"); });
        return files;
    };
    EXPECT_EQ(libraryFiles(after), libraryFiles(expected));
    EXPECT_TRUE(QFile::exists(keptURL));
    EXPECT_EQ(column(store, "SELECT count(*) FROM pending_file_deletions"), QStringList{"0"});
    // Finishing an interrupted purge is ordinary work and is not reported as a recovery problem.
    EXPECT_TRUE(store.recoveryWarnings().isEmpty());
}

// Sets up files that belong to several categories at once, then works out the expected totals from
// the sizes on disk.
TEST_F(LibraryCleanup, StorageUsageCountsEveryNamedFileAndTheDatabaseOnce)
{
    ImageStore store(root());
    const QString plain = addImage(store, 20);
    const QString trashedItem = addImage(store, 30);
    const QString trashedOriginal = store.loadImage(trashedItem)->revisionID.text();
    const QString trashedOldEdit = addRevision(store, trashedItem, trashedOriginal, true);
    const QString trashedActive = addRevision(store, trashedItem, trashedOldEdit, true);
    const QString plainOriginal = store.loadImage(plain)->revisionID.text();
    // Not active, so it counts as a previous edit even though it did not supersede anything.
    const QString plainOldEdit = addRevision(store, plain, plainOriginal, false);
    const auto [video, recording] = addRecording(store);
    store.setTrashed(trashedItem, true);
    // Named but missing, and named but outside the library: neither counts.
    const QString missing = addRevision(store, plain, plainOriginal, false);
    QFile::remove(at(pathOf(store, missing)));
    writeFile(folder.file("outside.bin"), QByteArray(100000, 'o'));
    // The row now points at 100000 bytes beside the library. Counting them would show in
    // totalBytes and, because this revision is an inactive edit, in previousEditBytes too.
    sql(store, "UPDATE revisions SET relativePath = '../outside.bin' WHERE id = ?", {missing});
    // Files the database does not name are not counted either.
    writeFile(at("Originals/2024/01/stray.png"), QByteArray(40000, 's'));

    const LibraryStorageUsage usage = store.storageUsage();

    const auto size = [&](const QString& relative) { return QFileInfo(at(relative)).size(); };
    // The trash figure takes in all the revisions of a trashed item: its original, its old edit
    // and its active one.
    const qint64 trashedFiles = size(pathOf(store, trashedOriginal)) + size(pathOf(store, trashedOldEdit)) +
                                size(pathOf(store, trashedActive));
    // One old edit from the trashed item and one from the plain item, 700 bytes each, so 1400 in
    // all.
    const qint64 previousEdits = size(pathOf(store, trashedOldEdit)) + size(pathOf(store, plainOldEdit));
    // A missing file has size 0 in QFileInfo, so without these two checks the sum below could
    // leave out the companions unnoticed.
    ASSERT_TRUE(QFile::exists(store.databasePath() + "-wal"));
    ASSERT_TRUE(QFile::exists(store.databasePath() + "-shm"));
    const qint64 database = QFileInfo(store.databasePath()).size() +
                            QFileInfo(store.databasePath() + "-wal").size() +
                            QFileInfo(store.databasePath() + "-shm").size();
    // The trashed old edit is part of both partial figures but enters the total once, through
    // trashedFiles.
    const qint64 total = size(pathOf(store, plainOriginal)) + size(pathOf(store, plainOldEdit)) +
                         trashedFiles + size("Recordings/" + video + ".mp4") +
                         size("Posters/" + video + ".png") + database;
    EXPECT_EQ(usage.totalBytes, total);
    EXPECT_EQ(usage.trashBytes, trashedFiles);
    EXPECT_EQ(usage.previousEditBytes, previousEdits) << "an old edit of a trashed item counts in both";
    EXPECT_GT(previousEdits, 0);
    EXPECT_FALSE(recording.isEmpty());
}

TEST(ImageStoreCodec, ForwardsToTheImageCodec)
{
    // Unequal sides make a swap of width and height visible, both here and after the round trip
    // through PNG.
    const QImage image = decodeImage(pngOf(7, 3));
    EXPECT_EQ(image.size(), QSize(7, 3));
    EXPECT_EQ(decodeImage(encodePNG(image)).size(), QSize(7, 3));
    try {
        decodeImage(QByteArray("not an image"));
        ADD_FAILURE() << "decoded";
    } catch (const ImageStoreError& error) {
        EXPECT_EQ(error.code(), ImageStoreError::Code::invalidImage);
    }
    // A null image has no pixels to encode, and this is reported by an exception and not by empty
    // data.
    EXPECT_THROW(encodePNG(QImage()), ImageStoreError);
}

// One file that cannot be removed must not keep the rest from going. The error names only that
// file, and only its path stays queued.
TEST_F(LibraryCleanup, AFileThatCannotBeRemovedIsNamedWhileTheOthersGo)
{
    ImageStore store(root());
    const QString stuck = addImage(store, 5);
    const QString first = addImage(store, 6);
    const QString second = addImage(store, 7);
    // The stuck capture's file alone lies in a folder that refuses removals.
    const QString stuckOld = at(pathOf(
        store, column(store, "SELECT activeRevisionID FROM screenshots WHERE id = '" + stuck + "'")[0]));
    // Keeping this file in a folder of its own allows that folder to be locked without holding
    // back the other two captures.
    const QString stuckPath = at("Originals/2020/01/" + QFileInfo(stuckOld).fileName());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(stuckPath).absolutePath()));
    ASSERT_TRUE(QFile::rename(stuckOld, stuckPath));
    // The row has to follow the moved file, or the purge would queue the old path, where nothing
    // lies any more.
    sql(store, "UPDATE revisions SET relativePath = ? WHERE screenshotID = ?",
        {"Originals/2020/01/" + QFileInfo(stuckOld).fileName(), stuck});
    QStringList others;
    for (const QString& id : {first, second}) {
        store.setTrashed(id, true);
        others.append(at(pathOf(
            store, column(store, "SELECT activeRevisionID FROM screenshots WHERE id = '" + id + "'")[0])));
    }
    store.setTrashed(stuck, true);

    // Stays empty if the purge does not throw, which keeps a missing error apart from an error
    // that names no files.
    std::optional<QStringList> named;
    {
        // Lives only in this block, so the folder accepts removals again before the second purge.
        // Where the lock does not take hold the test is skipped, since the purge would simply
        // succeed.
        test::UndeletableFolder hold(QFileInfo(stuckPath).absolutePath());
        if (!hold.held())
            GTEST_SKIP() << "no folder here can be kept from removals";
        try {
            store.purgeTrash();
        } catch (const FilesNotDeletedError& error) {
            named = error.lines();
        }
    }
    ASSERT_TRUE(named.has_value()) << "the failure is reported";
    ASSERT_EQ(named->size(), 1);
    EXPECT_TRUE(named->first().contains(QFileInfo(stuckPath).fileName()));
    for (const QString& path : others)
        EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
    EXPECT_TRUE(QFile::exists(stuckPath));
    // All three rows are gone, the stuck capture's included: a failure in the file phase does not
    // bring back what the first phase committed.
    EXPECT_EQ(column(store, "SELECT count(*) FROM screenshots"), QStringList{"0"});
    EXPECT_EQ(column(store, "SELECT path FROM pending_file_deletions"),
              QStringList{"Originals/2020/01/" + QFileInfo(stuckPath).fileName()});
    EXPECT_FALSE(store.isCleaningFiles());

    // Once it can go, the next deletion carries it out.
    store.purgeTrash();
    EXPECT_FALSE(QFile::exists(stuckPath));
    EXPECT_TRUE(column(store, "SELECT path FROM pending_file_deletions").isEmpty());
}

// Looks up the movie a recording began with, although a later cut is active and the item row names
// that cut's poster.
TEST_F(LibraryCleanup, TheOriginalOfARecordingIsItsFirstRevisionWhateverIsActive)
{
    ImageStore store(root());
    const auto [recording, original] = addRecording(store);
    addRevision(store, recording, original, true, true);
    const QString image = addImage(store);

    EXPECT_EQ(store.originalVideoURL(recording),
              std::optional<QString>(at("Recordings/" + recording + ".mp4")));
    // The id's spelling in lower case leads to the same movie.
    EXPECT_EQ(store.originalVideoURL(recording.toLower()), store.originalVideoURL(recording));
    EXPECT_EQ(store.originalVideoURL(image), std::nullopt) << "an image has no original movie";
    // An id that is not in the library gives an empty answer and no exception.
    EXPECT_EQ(store.originalVideoURL(Uuid::newText()), std::nullopt);
}

// What the opening looks at before it asks for the write that purges: only captures trashed before the
// cutoff count, not those trashed since nor those outside the Trash.
TEST_F(LibraryCleanup, TrashBeforeACutoffIsFoundByAReadOfTheDates)
{
    ImageStore store(root());
    const Timestamp cutoff = Timestamp::fromUnixSeconds(1716000000);
    EXPECT_FALSE(store.hasTrashBefore(cutoff)) << "an empty library";
    const QString kept = addImage(store, 8);
    const QString trashed = addImage(store, 9);
    EXPECT_FALSE(store.hasTrashBefore(cutoff)) << "nothing in the Trash";
    // The same item's date moves from 1716000000 to 1716000001 and then to 1715999999. Only the
    // last is strictly earlier than the cutoff, so only then is there something to purge.
    trashAt(store, trashed, cutoff.unixSeconds);
    EXPECT_FALSE(store.hasTrashBefore(cutoff)) << "trashed at the cutoff itself";
    trashAt(store, trashed, cutoff.unixSeconds + 1);
    EXPECT_FALSE(store.hasTrashBefore(cutoff)) << "trashed since";
    trashAt(store, trashed, cutoff.unixSeconds - 1);
    EXPECT_TRUE(store.hasTrashBefore(cutoff));
    // Uses the same cutoff as the query, so a true answer must be matched by exactly one purged
    // item, and the query turns false again afterwards.
    EXPECT_EQ(store.purgeTrash(std::nullopt, cutoff), 1) << "the purge agrees with the look";
    EXPECT_FALSE(store.hasTrashBefore(cutoff));
    EXPECT_TRUE(store.loadImage(kept).has_value());
}
