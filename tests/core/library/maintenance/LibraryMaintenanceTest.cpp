/*
 * Exercises the upkeep of a library on disk: the check for free space, the removal of files queued
 * in pending_file_deletions, and the records of deleted items and of adoption. The deletion tests
 * pair real files in a temporary folder with rows in a test database, then compare what is left on
 * both sides after a run. A run works through the queue in batches and forgets a batch's rows only
 * once the whole batch has succeeded. A path that leads out of the root ends the run with an
 * error.
 */
#include "core/library/maintenance/LibraryMaintenance.h"
#include "core/library/LibraryPathError.h"
#include "core/library/maintenance/LibraryMaintenanceError.h"
#include "support/LibraryDatabaseFixture.h"
#include "support/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace tessary;
using test::symlink;

namespace {

// The ASSERT returns from this helper only, so a caller carries on after a failed open, with the
// test already marked as failed.
void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("x");
}

} // namespace

TEST(EnsureFreeSpace, ComparesWithTheNearestExistingFoldersVolume)
{
    test::TemporaryFolder folder;
    QString asked;
    const auto capacity = [&](qint64 bytes) {
        return [&asked, bytes](const QString& path) -> std::optional<qint64> {
            asked = path;
            return bytes;
        };
    };
    const QString target = folder.file("not/yet/there.png");

    // Exactly enough is enough: 1000 bytes needed and 1000 free passes, while 999 below fails.
    EXPECT_NO_THROW(LibraryMaintenance::ensureFreeSpace(target, 1000, capacity(1000)));
    // None of "not/yet/there.png" exists, so the question must climb to the temporary folder
    // itself.
    EXPECT_EQ(asked, folder.path());
    try {
        LibraryMaintenance::ensureFreeSpace(target, 1000, capacity(999));
        FAIL() << "one byte short must fail";
    } catch (const LibraryMaintenanceError& error) {
        EXPECT_EQ(error.code(), LibraryMaintenanceError::Code::insufficientSpace);
        EXPECT_EQ(error.message(), "There is not enough free disk space to complete this operation.");
    }
    // A volume that does not say passes.
    EXPECT_NO_THROW(
        LibraryMaintenance::ensureFreeSpace(target, 1000, [](const QString&) { return std::nullopt; }));

    // The real volume.
    EXPECT_NO_THROW(LibraryMaintenance::ensureFreeSpace(target, 0));
    EXPECT_THROW(LibraryMaintenance::ensureFreeSpace(target, std::numeric_limits<qint64>::max()),
                 LibraryMaintenanceError);
}

class PendingFileDeletions : public ::testing::Test {
protected:
    void SetUp() override
    {
        repository = &library.open();
        root = folder.file("Library");
    }

    // Queues count files (creating them) plus any extra paths, inserted in key order so that the
    // order the rows are read in does not depend on how SQLite scans the table.
    void queue(int count, QStringList extra = {})
    {
        // Rows already queued are replaced and missing files are written again, so a test can call
        // this repeatedly and start each round from the full set.
        QStringList paths = extra;
        for (int i = 0; i < count; ++i) {
            // The zero padding makes text order equal to number order: without it "file-10" would
            // sort before "file-2".
            const QString path = QStringLiteral("Revisions/file-%1.png").arg(i, 3, 10, QLatin1Char('0'));
            touch(root + "/" + path);
            paths.append(path);
        }
        paths.sort();
        library.db().write([&](SqliteConnection& c) {
            c.execute("DELETE FROM pending_file_deletions");
            for (const QString& path : paths)
                c.run("INSERT INTO pending_file_deletions(path) VALUES (?)", path);
        });
    }
    int remainingFiles() { return QDir(root + "/Revisions").entryList(QDir::Files).size(); }

    test::TemporaryFolder folder;
    test::LibraryDatabase library;
    ScreenshotRepository* repository = nullptr;
    QString root;
};

TEST_F(PendingFileDeletions, RemovesEveryQueuedFileInBatches)
{
    queue(130);
    LibraryMaintenance::processPendingFileDeletions(root, *repository);
    EXPECT_EQ(library.count("SELECT count(*) FROM pending_file_deletions"), 0);
    EXPECT_EQ(remainingFiles(), 0);
}

TEST_F(PendingFileDeletions, UnsafePathStopsTheRunAtItsBatchAndTouchesNothingOutside)
{
    // Where the unsafe path sits decides which batches were already forgotten: batches are 64, 64 and 2.
    struct Case {
        int position; // safe paths read before the unsafe one
        // Rows go by whole batches: with 131 queued, an unsafe path at position 64 or 127 falls in
        // the second batch, so only the first 64 are forgotten and 67 remain. At 128 two batches
        // are done and 3 remain.
        qint64 rowsLeft;
    };
    touch(folder.file("victim.txt"));
    for (const Case c :
         {Case{0, 131}, Case{63, 131}, Case{64, 67}, Case{127, 67}, Case{128, 3}, Case{130, 3}}) {
        // "../victim.txt" sorts before every "Revisions/..." path; "file-NNNx" right after "file-NNN.png".
        const QString unsafe = c.position == 0 ? QStringLiteral("../victim.txt")
                                               : QStringLiteral("Revisions/file-%1x/../../../victim.txt")
                                                     .arg(c.position - 1, 3, 10, QLatin1Char('0'));
        // For position 64 the unsafe path starts with "Revisions/file-063x", so files 000 to 063
        // are read before it. Its three ".." steps cancel the made-up folder, then "Revisions",
        // then the root, and end at the victim beside the library.
        queue(130, {unsafe});

        EXPECT_THROW(LibraryMaintenance::processPendingFileDeletions(root, *repository), LibraryPathError)
            << c.position;
        EXPECT_EQ(library.count("SELECT count(*) FROM pending_file_deletions"), c.rowsLeft) << c.position;
        EXPECT_EQ(library.count("SELECT count(*) FROM pending_file_deletions WHERE path = ?", unsafe), 1);
        // Files go one by one, unlike rows: at position 127 only 3 files are left but 67 rows
        // still are. The next run therefore meets rows whose files are already gone and has to
        // accept them.
        EXPECT_EQ(remainingFiles(), 130 - c.position) << c.position;
        EXPECT_TRUE(QFile::exists(folder.file("victim.txt"))) << c.position;
    }
}

TEST_F(PendingFileDeletions, SymbolicLinkOutOfTheRootIsNeverFollowed)
{
    touch(folder.file("outside/victim.txt"));
    symlink(folder.file("outside"), root + "/Revisions/link");
    // With a count of 0 only the row is added. The path contains no "..", so its text looks
    // harmless, and only resolving the link shows that it leaves the root.
    queue(0, {"Revisions/link/victim.txt"});
    EXPECT_THROW(LibraryMaintenance::processPendingFileDeletions(root, *repository), LibraryPathError);
    EXPECT_TRUE(QFile::exists(folder.file("outside/victim.txt")));
}

TEST_F(PendingFileDeletions, PathWhoseFileIsGoneIsDropped)
{
    queue(3);
    // The gap is in the middle, so the run must also go on to file-002 after it.
    QFile::remove(root + "/Revisions/file-001.png");
    LibraryMaintenance::processPendingFileDeletions(root, *repository);
    EXPECT_EQ(library.count("SELECT count(*) FROM pending_file_deletions"), 0);
    EXPECT_EQ(remainingFiles(), 0);
}

TEST(LibraryRecords, DeletedRecordsAndAdoptionFlag)
{
    test::LibraryDatabase library;
    library.open();
    library.run("INSERT INTO deleted_records(id, kind) VALUES ('A0000000-0000-0000-0000-00000000000A', "
                "'screenshot')");
    library.db().read([](SqliteConnection& c) {
        EXPECT_TRUE(
            LibraryMaintenance::isDeletedRecord(c, "a0000000-0000-0000-0000-00000000000a", "screenshot"));
        // The id is spelled exactly as stored, so only the kind can make this false; the lookup
        // above shows that letter case in the id does not matter.
        EXPECT_FALSE(
            LibraryMaintenance::isDeletedRecord(c, "A0000000-0000-0000-0000-00000000000A", "revision"));
        EXPECT_FALSE(LibraryMaintenance::isLegacyAdopted(c));
    });
    library.db().write([](SqliteConnection& c) { LibraryMaintenance::markLegacyAdopted(c); });
    // Marking a second time must neither fail nor add a row, which the single "legacy-adopted=1"
    // below confirms.
    library.db().write([](SqliteConnection& c) { LibraryMaintenance::markLegacyAdopted(c); });
    EXPECT_TRUE(
        library.db().read([](SqliteConnection& c) { return LibraryMaintenance::isLegacyAdopted(c); }));
    EXPECT_EQ(library.column("SELECT key || '=' || value FROM library_state"),
              QStringList{"legacy-adopted=1"});
}
