/*
 * Runs whole backups and restores on temporary libraries and judges them by what is on disk
 * afterwards. A test fills a library, backs it up through ImageStore, restores it through
 * LibraryBackup, and compares digests, database dumps and file lists that it works out itself.
 * Functions passed in the options let a test act at an exact phase, to cancel, add a capture or
 * occupy the destination, or pretend a certain amount of free space. Failing runs are checked for
 * their error code and for having left no work folder behind.
 */
#include "core/library/backup/LibraryBackup.h"
#include "core/common/Timestamp.h"
#include "core/library/StoredImage.h"
#include "core/library/backup/BackupError.h"
#include "core/library/database/ScreenshotRepository.h"
#include "core/library/maintenance/LibraryMaintenanceError.h"
#include "core/library/store/ImageStore.h"
#include "platform/common/Error.h"

#include "BackupTestLibrary.h"
#include "support/QtPrinting.h"

#include <QDateTime>
#include <QProcess>
#include <gtest/gtest.h>
#include <stop_token>

using namespace tessary;
using namespace tessary::test;

namespace {

class LibraryBackupTest : public ::testing::Test {
protected:
    // The same folder as library.root, until a test points library.root elsewhere, as the one with
    // damaged libraries does.
    QString root() const { return folder.file("Library"); }
    QString backups() const { return folder.file("Backups"); }

    // The backup's files as its manifest lists them, each with the digest the test computes itself.
    static QMap<QString, QString> listedDigests(const QString& backupFolder)
    {
        // Only the paths come from the manifest. A listed file that cannot be read is reported as
        // a failure by sha256sumOf and gets an empty digest.
        QMap<QString, QString> digests;
        for (const BackupManifest::File& file : readManifest(backupFolder).files)
            digests.insert(file.path, sha256sumOf(backupFolder + "/" + file.path));
        return digests;
    }

    TemporaryFolder folder;
    BackupTestLibrary library{folder.file("Library")};
};

// Runs operation and gives the code of an E it throws, or nullopt when it finishes. An exception
// of another type passes through and fails the test, so a wrong type is not mistaken for success.
template <class E> std::optional<typename E::Code> errorCode(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const E& error) {
        return error.code();
    }
    return std::nullopt;
}

TEST_F(LibraryBackupTest, BackupAndRestoreCarryEveryFileAndRowUnchanged)
{
    ImageStore store(root());
    library.fill(store);
    const Timestamp before = Timestamp::fromDateTime(QDateTime::currentDateTimeUtc());
    store.backup(backups() + "/Monday");
    const Timestamp after = Timestamp::fromDateTime(QDateTime::currentDateTimeUtc());

    const QString backup = backups() + "/Monday";
    const BackupManifest manifest = readManifest(backup);
    EXPECT_EQ(manifest.version, 1);
    // The manifest's time may lie a millisecond outside the two clock readings, which leaves room
    // for rounding when it is stored.
    EXPECT_GE(manifest.createdAt.unixSeconds, before.unixSeconds - 0.001);
    EXPECT_LE(manifest.createdAt.unixSeconds, after.unixSeconds + 0.001);

    // Revisions in the database's order, then posters, then the database last.
    // The same query as the writer's: the order is whatever the database gives it.
    QStringList expectedOrder = column(store, "SELECT relativePath, sha256 FROM revisions");
    expectedOrder += column(store, "SELECT posterPath FROM screenshots WHERE posterPath IS NOT NULL");
    expectedOrder.append("library.sqlite");
    QStringList listedOrder;
    for (const BackupManifest::File& file : manifest.files) {
        listedOrder.append(file.path);
        EXPECT_EQ(file.sha256, sha256sumOf(backup + "/" + file.path)) << file.path.toStdString();
    }
    EXPECT_EQ(listedOrder, expectedOrder);
    EXPECT_EQ(listedOrder.size(), 8) << "three originals, two edits, a recording, its poster, the database";

    // Nothing else in the folder: no log or journal beside the database, and the copy not in WAL mode.
    QStringList expectedFiles = listedOrder;
    // The manifest does not list itself: eight listed files make nine in the folder.
    expectedFiles.append("manifest.json");
    expectedFiles.sort();
    EXPECT_EQ(filesBelow(backup), expectedFiles);
    QFile database(backup + "/library.sqlite");
    ASSERT_TRUE(database.open(QIODevice::ReadOnly));
    const QByteArray header = database.read(20);
    // Byte 18 of an SQLite file's header is 1 for a rollback journal and 2 for WAL, so this holds
    // without opening the database, which could itself create companion files.
    EXPECT_EQ(header[18], 1) << "rollback journal, not write-ahead log";
    database.close();
    EXPECT_TRUE(workFoldersIn(backups()).isEmpty());

    // Every source file arrived unchanged, at its relative path, and the database holds the same data.
    const QMap<QString, QString> source = fileDigests(root());
    QMap<QString, QString> copied = listedDigests(backup);
    // fileDigests left the database out of source, so it must go here too; the two databases are
    // compared by their dumps, as their bytes may differ, for instance in the journal mode.
    copied.remove("library.sqlite");
    EXPECT_EQ(copied, source);
    EXPECT_EQ(databaseDump(backup + "/library.sqlite"), databaseDump(root() + "/library.sqlite"));

    LibraryBackup::restore(backup, folder.file("Restored/Library"));
    const QString restored = folder.file("Restored/Library");
    EXPECT_TRUE(workFoldersIn(folder.file("Restored")).isEmpty());
    EXPECT_EQ(filesBelow(restored), expectedFiles);
    QMap<QString, QString> restoredFiles = fileDigests(restored);
    // The restored folder keeps the manifest, which the source library never had.
    restoredFiles.remove("manifest.json");
    EXPECT_EQ(restoredFiles, source);
    EXPECT_EQ(databaseDump(restored + "/library.sqlite"), databaseDump(root() + "/library.sqlite"));
    EXPECT_EQ(readManifest(restored), manifest) << "the same manifest, createdAt included";
    EXPECT_NO_THROW(LibraryBackup::verify(restored));

    // The manifest's digests are what sha256sum itself finds.
    QStringList checklist;
    // The format sha256sum reads: digest, two spaces, path. The paths are relative, so they
    // resolve only because the working directory below is the restored folder.
    for (const BackupManifest::File& file : manifest.files)
        checklist.append(file.sha256 + "  " + file.path);
    QProcess sha256sum;
    sha256sum.setWorkingDirectory(restored);
    // With --strict a badly formed line also gives a failing exit code, and --quiet leaves only
    // the files that do not match in the output shown on failure.
    sha256sum.start("sha256sum", {"--check", "--strict", "--quiet", "-"});
    sha256sum.write((checklist.join('\n') + '\n').toUtf8());
    // Marks the end of the input; without it sha256sum would go on waiting for more lines until
    // the timeout below.
    sha256sum.closeWriteChannel();
    ASSERT_TRUE(sha256sum.waitForFinished(30000));
    EXPECT_EQ(sha256sum.exitCode(), 0) << sha256sum.readAllStandardOutput().toStdString();

    // The restored folder is a working library with the same items, trashed one included.
    ImageStore reopened(restored);
    EXPECT_EQ(reopened.loadAll().size(), store.loadAll().size());
    // fill() puts exactly one image in the trash.
    EXPECT_EQ(column(reopened, "SELECT count(*) FROM screenshots WHERE trashedAt IS NOT NULL"),
              QStringList{"1"});
}

TEST_F(LibraryBackupTest, EmptyLibraryBacksUpItsDatabaseAloneIntoAMissingParent)
{
    // Opening the store creates the database, and nothing is added to it, so there are no
    // revisions or posters to copy.
    ImageStore store(root());
    store.backup(backups() + "/deep/er/Empty");
    const QString backup = backups() + "/deep/er/Empty";
    EXPECT_EQ(filesBelow(backup), (QStringList{"library.sqlite", "manifest.json"}));
    // Stops the test on any other size, because the next line takes the first element.
    ASSERT_EQ(readManifest(backup).files.size(), 1);
    EXPECT_EQ(readManifest(backup).files[0].path, "library.sqlite");
    EXPECT_NO_THROW(LibraryBackup::verify(backup));
}

TEST_F(LibraryBackupTest, ExistingDestinationIsRefusedAndNothingIsCreated)
{
    ImageStore store(root());
    library.fill(store);
    store.backup(backups() + "/Good");

    struct Case {
        const char* name;
        std::function<void(const QString&)> make;
    };
    // An empty folder counts as taken, and so does a link to a missing target, for which
    // QFileInfo::exists gives false because it follows links.
    const std::vector<Case> cases{
        {"empty folder", [](const QString& p) { QDir().mkpath(p); }},
        {"file", [](const QString& p) { writeFile(p, "x"); }},
        {"dangling link", [](const QString& p) { QFile::link(p + "-nowhere", p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString destination = folder.file(QString("Taken/") + c.name);
        QDir().mkpath(folder.file("Taken"));
        c.make(destination);
        // Hidden entries are included so that a work folder left behind, whose name starts with a
        // dot, would show up as a difference.
        const QStringList takenBefore = QDir(folder.file("Taken")).entryList(QDir::AllEntries | QDir::Hidden);
        const auto backupError = errorCode<BackupError>([&] { store.backup(destination); });
        EXPECT_EQ(backupError, BackupError::Code::destinationExists);
        // The source is a valid backup, so the destination is the only reason to refuse.
        const auto restoreError =
            errorCode<BackupError>([&] { LibraryBackup::restore(backups() + "/Good", destination); });
        EXPECT_EQ(restoreError, BackupError::Code::destinationExists);
        EXPECT_EQ(QDir(folder.file("Taken")).entryList(QDir::AllEntries | QDir::Hidden), takenBefore);
    }
    EXPECT_EQ(BackupError(BackupError::Code::destinationExists).message(),
              "Choose a new, empty destination for this backup or restore.");
}

TEST_F(LibraryBackupTest, FreeSpaceOfExactlyTheTotalAndMarginIsEnoughOneByteLessIsNot)
{
    ImageStore store(root());
    library.fill(store);
    // The sum of the revision and poster files alone. The database is not in it: for a backup it
    // has to fit in the margin.
    qint64 files = 0;
    for (const QString& path :
         column(store, "SELECT relativePath FROM revisions UNION ALL "
                       "SELECT posterPath FROM screenshots WHERE posterPath IS NOT NULL"))
        files += QFileInfo(library.at(path)).size();

    // The refused run must come first: it checks that Backups does not exist, and the successful
    // run creates it.
    for (const qint64 shortBy : {1, 0}) {
        SCOPED_TRACE(shortBy);
        std::vector<QString> measured;
        const LibraryBackup::Options options{
            .volumeCapacity = [&](const QString& path) -> std::optional<qint64> {
                measured.push_back(path);
                // With files at 10000 the first round reports 9999 plus the margin and is refused;
                // the second reports 10000 plus the margin and passes.
                return files + LibraryBackup::kBackupSpaceMargin - shortBy;
            }};
        const QString destination = backups() + "/Space" + QString::number(shortBy);
        // Calls writeBackup directly because it takes LibraryBackup::Options, and with them the
        // made-up capacity.
        const auto run = [&] { ImageStore::writeBackup(store.prepare(), root(), destination, options); };
        if (shortBy) {
            EXPECT_EQ(errorCode<LibraryMaintenanceError>(run),
                      LibraryMaintenanceError::Code::insufficientSpace);
            EXPECT_FALSE(QFileInfo::exists(backups())) << "refused before anything was written";
        } else {
            EXPECT_NO_THROW(run());
        }
        ASSERT_FALSE(measured.empty());
        // Backups does not exist yet in either round, so the space is measured at its nearest
        // existing parent, the temporary folder.
        EXPECT_EQ(measured.front(), QDir::cleanPath(folder.path())) << "the volume that will hold the backup";
    }

    // A restore needs the listed files, the database among them, and its own margin.
    const QString backup = backups() + "/Space0";
    // Sums the files the manifest lists, so the database counts in full here, while manifest.json
    // itself is not included.
    qint64 listed = 0;
    for (const BackupManifest::File& file : readManifest(backup).files)
        listed += QFileInfo(backup + "/" + file.path).size();
    // Refused run first again, since the successful one creates Restores.
    for (const qint64 shortBy : {1, 0}) {
        SCOPED_TRACE(shortBy);
        const LibraryBackup::Options options{.volumeCapacity = [&](const QString&) -> std::optional<qint64> {
            return listed + LibraryBackup::kRestoreSpaceMargin - shortBy;
        }};
        const QString destination = folder.file("Restores/Library" + QString::number(shortBy));
        const auto run = [&] { LibraryBackup::restore(backup, destination, options); };
        if (shortBy) {
            EXPECT_EQ(errorCode<LibraryMaintenanceError>(run),
                      LibraryMaintenanceError::Code::insufficientSpace);
            EXPECT_FALSE(QFileInfo::exists(folder.file("Restores"))) << "refused before anything was written";
        } else {
            EXPECT_NO_THROW(run());
        }
    }
}

TEST_F(LibraryBackupTest, DamagedLibraryFailsTheBackupAndLeavesNoPartialFolder)
{
    struct Case {
        const char* name;
        std::function<void(ImageStore&)> damage;
        std::function<void(const std::exception_ptr&)> check;
    };
    // Rethrows the stored exception, the way to get back its type; the cases expect different
    // types, so each brings its own check.
    const auto expectBackupError = [](const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const BackupError& e) {
            EXPECT_EQ(e.code(), BackupError::Code::invalidBackup);
            EXPECT_TRUE(e.message().endsWith("No library was replaced."));
        } catch (...) {
            ADD_FAILURE() << "not a BackupError";
        }
    };
    const std::vector<Case> cases{
        {"revision file deleted",
         [&](ImageStore& store) {
             QFile::remove(library.at(column(store, "SELECT relativePath FROM revisions LIMIT 1").first()));
         },
         [](const std::exception_ptr& error) {
             try {
                 std::rethrow_exception(error);
             } catch (const SystemError& e) {
                 // A missing file comes out as the file system's own error and is not turned into
                 // a BackupError.
                 EXPECT_EQ(e.errorNumber(), ENOENT);
             } catch (...) {
                 ADD_FAILURE() << "not the file system's error";
             }
         }},
        {"revision changed after its digest was stored",
         [&](ImageStore& store) {
             const QString path =
                 library.at(column(store, "SELECT relativePath FROM revisions LIMIT 1").first());
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::Append));
             // One more byte changes the file while the sha256 in its row stays, so the copy no
             // longer matches the stored digest.
             file.write("!");
         },
         expectBackupError},
        {"stored path climbing out of the library",
         [&](ImageStore& store) {
             writeFile(folder.file("outside.png"), "not the library's");
             runSql(store, "UPDATE revisions SET relativePath = '../outside.png' WHERE rowid = 1");
         },
         expectBackupError},
        {"poster path through a link leading out",
         [&](ImageStore& store) {
             writeFile(folder.file("elsewhere/p.png"), "not the library's");
             // The stored path has no '..' and looks as if it stayed inside the library; only
             // resolving the link shows that it leads out. The target file exists, so the failure
             // cannot come from a missing file.
             QFile::link(folder.file("elsewhere"), library.at("Escape"));
             runSql(store, "UPDATE screenshots SET posterPath = 'Escape/p.png' WHERE posterPath IS NOT NULL");
         },
         expectBackupError},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own library, so one kind of damage cannot cause the failure of the
        // next. The folder is declared before the store and therefore outlives it.
        TemporaryFolder fresh;
        // The damage functions reach their files through library.at(), so the root has to change
        // before they run.
        library.root = fresh.file("Library");
        std::optional<ImageStore> store(std::in_place, library.root);
        library.fill(*store);
        c.damage(*store);
        const QString destination = fresh.file("Backups/B" + QString::number(n++));
        // Keeps the exception so that the folder can be examined after the failure; it stays null
        // if the backup succeeds.
        std::exception_ptr error;
        try {
            store->backup(destination);
        } catch (...) {
            error = std::current_exception();
        }
        // Must stop the test here, since the checks rethrow the pointer and a null one may not be
        // rethrown.
        ASSERT_TRUE(error);
        c.check(error);
        EXPECT_FALSE(QFileInfo::exists(destination));
        EXPECT_TRUE(workFoldersIn(fresh.file("Backups")).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(fresh.file("Backups/outside.png")));
        // The count of running backups went back: a clean-up is allowed again.
        EXPECT_NO_THROW(store->purgeTrash());
    }
}

TEST_F(LibraryBackupTest, CleanupsAreRefusedWhileABackupRunsAndCapturesGoOnOutsideIt)
{
    ImageStore::Options options;
    ImageStore* running = nullptr;
    std::optional<LibraryMaintenanceError::Code> refusal;
    QString lateCapture;
    options.backupPhaseObserver = [&](BackupPhase phase) {
        if (phase != BackupPhase::databaseCopied)
            return;
        // Stays nullopt if the clean-up is allowed, and the comparison after the backup then
        // fails.
        refusal = errorCode<LibraryMaintenanceError>([&] { running->purgeTrash(); });
        // Saved when the database copy is already taken: the live library gets the row and the
        // file, the backup neither.
        lateCapture = library.addImage(*running, 30);
    };
    ImageStore store(root(), options);
    running = &store;
    library.fill(store);
    store.backup(backups() + "/During");

    EXPECT_EQ(refusal, LibraryMaintenanceError::Code::backupInProgress);
    const QString backup = backups() + "/During";
    const QString latePath =
        column(store, "SELECT relativePath FROM revisions WHERE screenshotID = '" + lateCapture + "'")
            .first();
    for (const BackupManifest::File& file : readManifest(backup).files)
        EXPECT_NE(file.path, latePath);
    EXPECT_FALSE(QFileInfo::exists(backup + "/" + latePath));
    // A backup folder has the layout of a library and can be opened as one. This comes after the
    // file checks, as opening it may add files.
    ImageStore copy(backup);
    EXPECT_FALSE(copy.loadImage(lateCapture).has_value()) << "committed after the copy was taken";
    EXPECT_TRUE(store.loadImage(lateCapture).has_value());
    EXPECT_NO_THROW(store.purgeTrash()) << "allowed again once the backup ended";
}

TEST_F(LibraryBackupTest, CancelledBackupOrRestoreLeavesNothingBehind)
{
    ImageStore::Options options;
    std::stop_source stop;
    // The request comes from inside the run, once a file has been copied, so the work folder
    // already has content that must be removed.
    options.backupPhaseObserver = [&](BackupPhase phase) {
        if (phase == BackupPhase::fileCopied)
            stop.request_stop();
    };
    ImageStore store(root(), options);
    library.fill(store);
    EXPECT_THROW(store.backup(backups() + "/Cancelled", stop.get_token()), CancelledError);
    EXPECT_EQ(QDir(backups()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{});

    // The same observer asks for a stop again, but this backup was given no token and runs to its
    // end.
    store.backup(backups() + "/Whole");
    std::stop_source restoreStop;
    const LibraryBackup::Options restoreOptions{.phaseObserver = [&](BackupPhase phase) {
        // A late stop: everything is copied and the manifest written, yet the restore must still
        // give up and clear its folder.
        if (phase == BackupPhase::manifestWritten)
            restoreStop.request_stop();
    }};
    EXPECT_THROW(LibraryBackup::restore(backups() + "/Whole", folder.file("Restored/Library"), restoreOptions,
                                        restoreStop.get_token()),
                 CancelledError);
    // Looks only at the content: Restored itself may remain, and a missing folder would list as
    // empty too.
    EXPECT_EQ(QDir(folder.file("Restored")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{});
}

} // namespace

namespace {

TEST_F(LibraryBackupTest, DatabaseCopyIsOneSnapshotThatDoesNotWaitForWriters)
{
    ImageStore store(root());
    library.fill(store);
    const QString copy = folder.file("copy.sqlite");
    // A write transaction stays open while the copy is taken: the copy neither waits for it nor sees it.
    store.prepare().database().write([&](SqliteConnection& c) {
        // Changes every title without committing, so a copy that read the open transaction would
        // show it in all its rows.
        c.run("UPDATE screenshots SET title = 'uncommitted'");
        store.prepare().copyDatabase(copy);
    });
    EXPECT_FALSE(QFileInfo::exists(copy + "-wal"));
    EXPECT_FALSE(QFileInfo::exists(copy + "-journal"));
    QFile file(copy);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.read(20).at(18), 1) << "rollback journal mode";
    file.close();

    SqliteConnection connection(copy, SqliteConnection::Mode::ReadOnly);
    EXPECT_EQ(connection.scalarInt64("SELECT count(*) FROM screenshots WHERE title = 'uncommitted'"), 0);
    // Still a fair comparison after the write has ended, because the update changed titles and not
    // the number of rows.
    EXPECT_EQ(connection.scalarInt64("SELECT count(*) FROM screenshots"),
              qint64(column(store, "SELECT id FROM screenshots").size()));
    EXPECT_EQ(connection.scalarText("PRAGMA integrity_check"), "ok");
}

} // namespace

namespace {

TEST_F(LibraryBackupTest, FolderCreatedAtTheDestinationMeanwhileIsNeverReplaced)
{
    const QString destination = backups() + "/Chosen";
    // Occupies the destination at the last phase before the move. The destination was free when
    // the run began, so it is the final step that has to notice and must not replace or merge with
    // the folder.
    const auto occupy = [&](BackupPhase phase) {
        if (phase == BackupPhase::verified)
            writeFile(destination + "/someone-elses.txt", "keep");
    };
    ImageStore::Options options;
    options.backupPhaseObserver = occupy;
    ImageStore store(root(), options);
    library.fill(store);
    EXPECT_EQ(errorCode<BackupError>([&] { store.backup(destination); }),
              BackupError::Code::destinationExists);
    // Only the other file is there: nothing of the backup was moved in beside it.
    EXPECT_EQ(filesBelow(destination), QStringList{"someone-elses.txt"});
    // Even this late failure removes the finished work folder.
    EXPECT_TRUE(workFoldersIn(backups()).isEmpty());

    // A second store without the observer makes the backup to restore from, so nothing is written
    // to Chosen again.
    ImageStore plain(root());
    plain.backup(backups() + "/Whole");
    const QString restoreDestination = folder.file("Restored/Library");
    const LibraryBackup::Options restoreOptions{.phaseObserver = [&](BackupPhase phase) {
        if (phase == BackupPhase::verified)
            writeFile(restoreDestination + "/someone-elses.txt", "keep");
    }};
    EXPECT_EQ(errorCode<BackupError>(
                  [&] { LibraryBackup::restore(backups() + "/Whole", restoreDestination, restoreOptions); }),
              BackupError::Code::destinationExists);
    // The restore keeps the same rule as the backup: the folder that appeared meanwhile stays as
    // it was.
    EXPECT_EQ(filesBelow(restoreDestination), QStringList{"someone-elses.txt"});
    EXPECT_TRUE(workFoldersIn(folder.file("Restored")).isEmpty());
}

} // namespace
