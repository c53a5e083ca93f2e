/*
 * Kills a child process with SIGKILL at chosen phases of a backup or restore and checks from the
 * parent what is left on disk. The phase observer raises the signal inside the child; the parent
 * reads the wait status, compares file digests and database dumps with those taken before, then
 * runs the same operation again beside the killed one. That second run must remove the leftover
 * work folder. The last two tests cover the limits of this clean-up: a work folder still in use,
 * and entries that only resemble one.
 */
#include "core/library/backup/BackupWorkFolder.h"
#include "core/library/backup/LibraryBackup.h"
#include "core/library/store/ImageStore.h"

#include "BackupTestLibrary.h"
#include "support/QtPrinting.h"

#include <csignal>
#include <gtest/gtest.h>

using namespace tessary;
using namespace tessary::test;

namespace {

const char* phaseName(BackupPhase phase)
{
    switch (phase) {
    case BackupPhase::folderCreated:
        return "folderCreated";
    case BackupPhase::databaseCopied:
        return "databaseCopied";
    case BackupPhase::fileCopied:
        return "fileCopied";
    case BackupPhase::manifestWritten:
        return "manifestWritten";
    case BackupPhase::verified:
        return "verified";
    case BackupPhase::moved:
        return "moved";
    }
    // Reached only for a value outside the enumerators above; the text is used for test traces
    // alone.
    return "?";
}

// A process killed at any point of a backup or a restore: the library is unchanged and usable, and
// the next run into the same folder removes what the killed one left.
class BackupCrash : public ::testing::Test {
protected:
    // The store is closed when this returns, so the parent holds no open connection to the library
    // when a test starts its first child.
    void SetUp() override
    {
        ImageStore store(library.root);
        library.fill(store);
        itemCount = store.loadAll().size();
    }

    QString backups() const { return folder.file("Backups"); }

    // The library's files and rows, to compare before and after.
    std::pair<QMap<QString, QString>, QStringList> snapshot() const
    {
        // fileDigests leaves the database out, so it is compared by schema and rows: its bytes and
        // companion files may change while the data stays the same.
        return {fileDigests(library.root), databaseDump(library.root + "/library.sqlite")};
    }

    // Must stay declared before library, whose initializer calls folder.file().
    TemporaryFolder folder;
    BackupTestLibrary library{folder.file("Library")};
    size_t itemCount = 0;
};

TEST_F(BackupCrash, BackupKilledAtAnyPointLeavesTheLibraryWholeAndTheNextBackupCleansUp)
{
    // A phase that is reported more than once kills the child at its first report.
    const std::vector<BackupPhase> phases{BackupPhase::folderCreated, BackupPhase::databaseCopied,
                                          BackupPhase::fileCopied,    BackupPhase::manifestWritten,
                                          BackupPhase::verified,      BackupPhase::moved};
    int run = 0;
    for (const BackupPhase phase : phases) {
        SCOPED_TRACE(phaseName(phase));
        const auto before = snapshot();
        // The counter goes up here, so the first round uses Killed0 and, further down, Next1.
        const QString destination = backups() + "/Killed" + QString::number(run++);
        // The store is opened inside the child, so its connection dies with that process and is
        // not shared with the parent.
        const int status = inChildProcess([&] {
            ImageStore::Options options;
            options.backupPhaseObserver = [phase](BackupPhase reached) {
                // SIGKILL cannot be caught: no destructor runs and the work folder stays as it was
                // at that moment.
                if (reached == phase)
                    ::raise(SIGKILL);
            };
            ImageStore store(library.root, options);
            store.backup(destination);
            return 0;
        });
        // Had the phase never been reached, the child would finish and return 0; this stops the
        // test instead of letting it pass without a kill.
        ASSERT_TRUE(killedBySigkill(status)) << "status " << status;

        EXPECT_EQ(snapshot(), before);
        // At this phase the backup already has its final name, so it must be whole although its
        // process died.
        if (phase == BackupPhase::moved) {
            EXPECT_TRUE(workFoldersIn(backups()).isEmpty());
            EXPECT_NO_THROW(LibraryBackup::verify(destination));
        } else {
            // Exactly one, because the previous round's next backup has already cleared that
            // round's leftover.
            EXPECT_EQ(workFoldersIn(backups()).size(), 1) << "the killed run left its folder";
            EXPECT_FALSE(QFileInfo::exists(destination));
        }

        ImageStore store(library.root);
        EXPECT_EQ(store.loadAll().size(), itemCount);
        const QString next = backups() + "/Next" + QString::number(run);
        // Goes to a new name in the same parent, since the clean-up looks beside the destination.
        store.backup(next);
        EXPECT_TRUE(workFoldersIn(backups()).isEmpty());
        EXPECT_NO_THROW(LibraryBackup::verify(next));
    }
    // Still a working library: it takes a new capture.
    ImageStore store(library.root);
    library.addImage(store, 40);
    EXPECT_EQ(store.loadAll().size(), itemCount + 1);
}

TEST_F(BackupCrash, RestoreKilledAtAnyPointReplacesNothingAndTheNextRestoreCleansUp)
{
    {
        ImageStore store(library.root);
        store.backup(backups() + "/Backup");
    }
    const QString backup = backups() + "/Backup";
    const QMap<QString, QString> backupFiles = fileDigests(backup);
    // Hashed as a file because fileDigests skips it; equal bytes at the end show that no restore
    // wrote to the backup's database.
    const QString backupDatabase = sha256sumOf(backup + "/library.sqlite");
    const auto librarySnapshot = snapshot();
    const QString restores = folder.file("Restores");

    // A restore must report each phase listed here, or the child ends normally and the status
    // assertion fails.
    const std::vector<BackupPhase> phases{BackupPhase::folderCreated, BackupPhase::fileCopied,
                                          BackupPhase::manifestWritten, BackupPhase::verified,
                                          BackupPhase::moved};
    int run = 0;
    for (const BackupPhase phase : phases) {
        SCOPED_TRACE(phaseName(phase));
        const QString destination = restores + "/Killed" + QString::number(run++);
        const int status = inChildProcess([&] {
            const LibraryBackup::Options options{.phaseObserver = [phase](BackupPhase reached) {
                if (reached == phase)
                    ::raise(SIGKILL);
            }};
            LibraryBackup::restore(backup, destination, options);
            return 0;
        });
        ASSERT_TRUE(killedBySigkill(status)) << "status " << status;

        if (phase == BackupPhase::moved) {
            EXPECT_TRUE(workFoldersIn(restores).isEmpty());
            EXPECT_NO_THROW(LibraryBackup::verify(destination));
        } else {
            EXPECT_EQ(workFoldersIn(restores).size(), 1) << "the killed run left its folder";
            EXPECT_FALSE(QFileInfo::exists(destination));
        }
        const QString next = restores + "/Next" + QString::number(run);
        LibraryBackup::restore(backup, next);
        EXPECT_TRUE(workFoldersIn(restores).isEmpty());
        EXPECT_NO_THROW(LibraryBackup::verify(next));
    }
    EXPECT_EQ(fileDigests(backup), backupFiles);
    EXPECT_EQ(sha256sumOf(backup + "/library.sqlite"), backupDatabase);
    EXPECT_EQ(snapshot(), librarySnapshot) << "the library in use is never touched";
}

TEST_F(BackupCrash, ARunningBackupsFolderIsNoLeftoverForAnotherRun)
{
    ImageStore::Options options;
    // The observer has to exist before the store is built, so it reaches the store through this
    // pointer, set before the backup starts.
    ImageStore* running = nullptr;
    bool nested = false;
    options.backupPhaseObserver = [&](BackupPhase phase) {
        if (phase != BackupPhase::databaseCopied || nested)
            return;
        // Set before the inner backup, which uses the same store and observer and would otherwise
        // start yet another backup at its own databaseCopied.
        nested = true;
        // Another backup and a restore into the same folder while this one is under way.
        running->backup(backups() + "/Second");
        LibraryBackup::restore(backups() + "/Second", backups() + "/Restored");
    };
    ImageStore store(library.root, options);
    running = &store;
    store.backup(backups() + "/First");
    EXPECT_TRUE(nested);
    EXPECT_NO_THROW(LibraryBackup::verify(backups() + "/First"));
    EXPECT_NO_THROW(LibraryBackup::verify(backups() + "/Restored"));
    EXPECT_TRUE(workFoldersIn(backups()).isEmpty());
}

TEST_F(BackupCrash, OnlyWorkFoldersNamedAsOursAreRemoved)
{
    const QString parent = backups();
    QDir().mkpath(parent);
    const QString uuid = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
    // This folder and the next are leftovers to be removed, one of them with content; a backup
    // clears those of a restore too.
    QDir().mkpath(parent + "/.tessary-backup-" + uuid + "/Originals");
    QDir().mkpath(parent + "/.tessary-restore-" + uuid);
    QDir().mkpath(parent + "/.tessary-backup-not-a-uuid");
    // The same id in lower case does not count as a work folder's name.
    QDir().mkpath(parent + "/.tessary-backup-" + uuid.toLower());
    QDir().mkpath(folder.file("Elsewhere"));
    writeFile(folder.file("Elsewhere/keep.png"), "keep");
    // The name fits, but it is a link: neither the link nor the folder it points to may be
    // removed.
    QFile::link(folder.file("Elsewhere"), parent + "/.tessary-restore-1F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");

    ImageStore store(library.root);
    store.backup(parent + "/Backup");
    // Of the five entries prepared in parent two are gone and three remain, next to the new
    // backup.
    EXPECT_EQ(
        QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System),
        (QStringList{".tessary-backup-0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", ".tessary-backup-not-a-uuid",
                     ".tessary-restore-1F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", "Backup"}));
    EXPECT_TRUE(QFile::exists(folder.file("Elsewhere/keep.png")));
}

} // namespace
