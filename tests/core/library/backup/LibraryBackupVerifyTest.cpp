/*
 * Checks that backup verification and restore accept a sound backup and refuse a damaged one with
 * the right kind of error. One filled library is backed up for the whole suite, and each test
 * damages a private copy of that backup. Where the damage sits inside the database or the
 * manifest, the digests are refreshed or left matching, so a refusal has to come from the contents
 * and not from a stale checksum. The kind of error tells the causes apart: BackupError for
 * contents that do not hold together, BackupManifestDecodingError for a manifest that cannot be
 * read, SystemError for a missing file and CancelledError for a stop. Tests of a refused restore
 * also look for leftovers at the destination.
 */
#include "core/library/backup/BackupError.h"
#include "core/library/backup/LibraryBackup.h"
#include "core/library/database/LibraryMigrations.h"
#include "core/library/database/ScreenshotRepository.h"
#include "core/library/store/ImageStore.h"
#include "platform/common/Error.h"
#include "platform/sqlite/SqliteError.h"

#include "BackupTestLibrary.h"
#include "support/QtPrinting.h"

#include <QProcess>
#include <gtest/gtest.h>
#include <stop_token>
#include <sys/resource.h>
#include <unistd.h>

using namespace tessary;
using namespace tessary::test;

namespace {

// One backup of a filled library, made once; each test works on its own copy of it.
class BackupVerification : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. The library and its store can be local
    // because the tests afterwards use only the Backup folder below shared.
    static void SetUpTestSuite()
    {
        shared = new TemporaryFolder;
        BackupTestLibrary library{shared->file("Library")};
        ImageStore store(library.root);
        library.fill(store);
        store.backup(shared->file("Backup"));
    }
    static void TearDownTestSuite()
    {
        delete shared;
        shared = nullptr;
    }

    // The target does not exist yet, so cp creates it as the copy itself; into an existing folder
    // it would put the copy one level deeper. A failed assertion in SetUp keeps the test body from
    // running on a partial copy.
    void SetUp() override { ASSERT_EQ(QProcess::execute("cp", {"-a", shared->file("Backup"), backup()}), 0); }

    QString backup() const { return folder.file("Backup"); }
    // The parent folder Restored is not created by the fixture, so its absence after a refusal
    // shows that neither the library nor anything beside it was made.
    QString destination() const { return folder.file("Restored/Library"); }

    // Rewrites the backup's database with sql and lists its new digest, so only what the database
    // says can give it away.
    void alterDatabase(const QString& sql)
    {
        {
            // The inner scope closes the connection before the digest is taken, so the digest
            // covers the file as the backup will be read.
            SqliteConnection connection(backup() + "/library.sqlite", SqliteConnection::Mode::ReadWrite);
            connection.execute(sql);
        }
        BackupManifest manifest = readManifest(backup());
        for (BackupManifest::File& file : manifest.files) {
            if (file.path == "library.sqlite")
                file.sha256 = sha256sumOf(backup() + "/library.sqlite");
        }
        writeManifest(backup(), manifest);
    }

    // Changes only the manifest, never the listed files, so the two disagree exactly where edit
    // makes them.
    void editManifest(const std::function<void(BackupManifest&)>& edit)
    {
        BackupManifest manifest = readManifest(backup());
        edit(manifest);
        writeManifest(backup(), manifest);
    }

    // The backup's own manifest with a key nobody reads, which brings it to size bytes.
    void padManifest(qint64 size)
    {
        // The padding key is spliced in front of the existing ones: mid(1) drops the opening
        // brace, which head supplies again. With a manifest of 1000 bytes, head is 12 and tail
        // 1001, so a size of 66048 takes 65035 filler bytes. The size must be at least 13 more
        // than the manifest's own length, or the filler count turns negative.
        const QByteArray json = readManifest(backup()).toJson();
        const QByteArray head = R"({"padding":")";
        const QByteArray tail = "\"," + json.mid(1);
        QFile::remove(backup() + "/manifest.json");
        writeFile(backup() + "/manifest.json",
                  head + QByteArray(size - head.size() - tail.size(), 'x') + tail);
    }

    // Takes the first match in manifest order and gives an empty string when no revision is
    // listed. The filled library has to contain an edited image for the callers to have a file to
    // work on.
    QString firstRevisionPath() const
    {
        for (const BackupManifest::File& file : readManifest(backup()).files) {
            if (file.path.startsWith("Revisions/"))
                return file.path;
        }
        return {};
    }

    // Owned by the suite: created in SetUpTestSuite, deleted in TearDownTestSuite, and only read
    // by the tests in between.
    static TemporaryFolder* shared;
    // GoogleTest builds a new fixture object for each test, so no test sees another's folder.
    TemporaryFolder folder;
};

TemporaryFolder* BackupVerification::shared = nullptr;

// Verifying the restored library works only if the restore also puts a manifest there that matches
// the restored files, so a restored library is itself a valid backup.
TEST_F(BackupVerification, UntouchedBackupVerifiesAndRestores)
{
    const BackupManifest manifest = LibraryBackup::verify(backup());
    EXPECT_EQ(manifest, readManifest(backup()));
    // A file the manifest does not list is not part of the backup.
    writeFile(backup() + "/Originals/stray.png", "not listed");
    LibraryBackup::restore(backup(), destination());
    EXPECT_NO_THROW(LibraryBackup::verify(destination()));
    EXPECT_FALSE(QFileInfo::exists(destination() + "/Originals/stray.png"));
}

// Covers every entry of the manifest, the database included, since a digest check that skipped one
// kind of file would go unnoticed with a single sample.
TEST_F(BackupVerification, ChangingOneByteOfAnyListedFileIsRefused)
{
    const BackupManifest manifest = readManifest(backup());
    for (const BackupManifest::File& file : manifest.files) {
        SCOPED_TRACE(file.path.toStdString());
        TemporaryFolder copy;
        // A new copy for each file keeps exactly one file changed, so the refusal can only be due
        // to the one named in the trace.
        const QString tampered = copy.file("Backup");
        ASSERT_EQ(QProcess::execute("cp", {"-a", backup(), tampered}), 0);
        QFile bytes(tampered + "/" + file.path);
        ASSERT_TRUE(bytes.open(QIODevice::ReadWrite));
        // For a file of 9 bytes this is offset 4, for one byte it is 0. Listed files must not be
        // empty, because read(1) would then give at(0) nothing to take.
        const qint64 middle = bytes.size() / 2;
        bytes.seek(middle);
        const char original = bytes.read(1).at(0);
        // Reading moved the position on by one, so it has to go back for the write to land on the
        // same byte.
        bytes.seek(middle);
        // Flipping the lowest bit always yields a different byte, 0x41 becoming 0x40 for example,
        // and keeps the file's length, so a check of sizes alone would not notice.
        bytes.write(QByteArray(1, char(original ^ 0x01)));
        // Closing flushes the buffered byte to disk; the restore reads the file through a handle
        // of its own.
        bytes.close();

        try {
            LibraryBackup::restore(tampered, copy.file("Restored/Library"));
            // A non-fatal failure, so the loop goes on and reports each file that slips through.
            ADD_FAILURE() << "restored";
        } catch (const BackupError& error) {
            EXPECT_EQ(error.code(), BackupError::Code::invalidBackup);
        }
        EXPECT_FALSE(QFileInfo::exists(copy.file("Restored"))) << "nothing created";
    }
}

// Everything here is refused with the invalid-backup error, and nothing is created beside the
// destination: no library, no staging folder.
TEST_F(BackupVerification, UnsafeOrInconsistentBackupsAreRefusedAndReplaceNothing)
{
    // tamper runs in the loop below, not while the list is built, so each change meets a fresh
    // copy of the backup.
    struct Case {
        const char* name;
        std::function<void()> tamper;
    };
    // A file that really exists, listed below with its correct digest. The path cases therefore
    // cannot be refused for a missing file or a wrong checksum, only for where the path leads.
    const QString outside = folder.file("outside.png");
    writeFile(outside, "a file beside the backup");
    const std::vector<Case> cases{
        {"manifest of version 2", [&] { editManifest([](BackupManifest& m) { m.version = 2; }); }},
        {"upper-case digest",
         [&] { editManifest([](BackupManifest& m) { m.files[0].sha256 = m.files[0].sha256.toUpper(); }); }},
        {"a path listed twice", [&] { editManifest([](BackupManifest& m) { m.files.append(m.files[0]); }); }},
        {"a .. path",
         [&] {
             editManifest([&](BackupManifest& m) {
                 m.files.prepend({"../outside.png", sha256sumOf(outside)});
             });
         }},
        {"a path inside that climbs out and back",
         [&] {
             editManifest([&](BackupManifest& m) {
                 // Starts with a folder that belongs to a backup, yet Revisions/.. is the backup
                 // and the next .. its parent, so it names outside.png. Looking only at the start
                 // of the path would let it through.
                 m.files.prepend({"Revisions/../../outside.png", sha256sumOf(outside)});
             });
         }},
        {"an absolute path",
         [&] { editManifest([&](BackupManifest& m) {
                   m.files.prepend({outside, sha256sumOf(outside)});
               }); }},
        {"a path through a link leading out",
         [&] {
             // Escape points at the folder that holds the backup. The listed path has no .. and is
             // relative, so only following the link shows that it leaves the backup.
             QFile::link(folder.path(), backup() + "/Escape");
             editManifest([&](BackupManifest& m) {
                 m.files.prepend({"Escape/outside.png", sha256sumOf(outside)});
             });
         }},
        {"the database not listed",
         [&] {
             editManifest([](BackupManifest& m) {
                 m.files.removeIf([](auto& f) { return f.path == "library.sqlite"; });
             });
         }},
        {"a revision of the database not listed",
         [&] {
             // The file stays in the folder and the database still names it; only the manifest
             // entry goes. This shows that the database's references are compared with the
             // manifest, not just with the disk.
             const QString revision = firstRevisionPath();
             editManifest(
                 [&](BackupManifest& m) { m.files.removeIf([&](auto& f) { return f.path == revision; }); });
         }},
        {"a revision digest in the database that differs",
         [&] { alterDatabase("UPDATE revisions SET sha256 = '" + QString(64, 'a') + "' WHERE rowid = 1"); }},
        {"a poster of the database not listed",
         [&] {
             // Has an effect only if the filled library holds a poster; with none, the update
             // would change no row and the restore would succeed.
             alterDatabase(
                 "UPDATE screenshots SET posterPath = 'Posters/missing.png' WHERE posterPath IS NOT NULL");
         }},
        {"an extra trigger",
         [&] {
             // The rows are untouched here, so the refusal must come from comparing the schema.
             // Once restored, such a trigger would wipe the revisions at the next inserted
             // screenshot.
             alterDatabase("CREATE TRIGGER sneaky AFTER INSERT ON screenshots BEGIN "
                           "DELETE FROM revisions; END;");
         }},
        {"an extra view", [&] { alterDatabase("CREATE VIEW sneaky AS SELECT * FROM revisions"); }},
        {"an altered table", [&] { alterDatabase("ALTER TABLE screenshots ADD COLUMN sneaky TEXT"); }},
        {"an unknown migration recorded",
         [&] { alterDatabase("INSERT INTO library_migrations VALUES ('v99-from-elsewhere')"); }},
        {"a queued deletion outside the library",
         [&] { alterDatabase("INSERT INTO pending_file_deletions VALUES ('../outside.png')"); }},
        {"a foreign-key violation",
         [&] {
             // Enforcement is off so that the delete neither fails nor carries over to the
             // revisions. What remains are revisions whose screenshotID points at no row.
             alterDatabase("PRAGMA foreign_keys = OFF; DELETE FROM screenshots WHERE id IN "
                           "(SELECT screenshotID FROM revisions WHERE parentRevisionID IS NOT NULL)");
         }},
    };
    // Taken before any case runs; the loop starts each one from this copy.
    const QString pristine = folder.file("Pristine");
    ASSERT_EQ(QProcess::execute("cp", {"-a", backup(), pristine}), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old backup must go first, or cp would nest the new copy inside it. rm removes the
        // Escape link itself without following it, so the folder it points to survives.
        ASSERT_EQ(QProcess::execute("rm", {"-rf", backup(), folder.file("Restored")}), 0);
        ASSERT_EQ(QProcess::execute("cp", {"-a", pristine, backup()}), 0);
        c.tamper();
        try {
            LibraryBackup::restore(backup(), destination());
            ADD_FAILURE() << "restored";
        } catch (const BackupError& error) {
            EXPECT_EQ(error.code(), BackupError::Code::invalidBackup);
            // The same text for every case: the caller learns that nothing was replaced, but not
            // which check failed.
            EXPECT_EQ(
                error.message(),
                "The backup is incomplete, modified, or contains an unsafe path. No library was replaced.");
        }
        EXPECT_FALSE(QFileInfo::exists(folder.file("Restored")));
        // Matters most for the queued deletion, whose path taken from the backup folder is this
        // very file: it must be refused, not carried out.
        EXPECT_TRUE(QFileInfo::exists(outside));
    }
}

// Separates two kinds of refusal: a manifest of the wrong shape or types fails to decode, while
// one that decodes but holds a forbidden value, such as version 2 in the test above, is an invalid
// backup.
TEST_F(BackupVerification, ManifestIsReadAsStandardJsonAndMalformedOnesAreDecodingErrors)
{
    const BackupManifest manifest = readManifest(backup());
    // Keys in another order, slashes escaped, a key nobody knows: the same manifest.
    QStringList entries;
    // JSON allows a slash to be written as \/, so Originals/a.png appears here as Originals\/a.png
    // and must decode to the same path. Passing both values to a single arg call fills the places
    // in one pass, so a percent sign in a path is not taken for a placeholder.
    for (const BackupManifest::File& file : manifest.files)
        entries.append(QString(R"({"sha256":"%1","comment":"x","path":"%2"})")
                           .arg(file.sha256, QString(file.path).replace("/", "\\/")));
    // The fixed format with six decimals is needed because the default keeps six significant
    // digits and would write a number of this size in rounded exponent form.
    const QString text =
        QString(R"({"files":[%1],"createdAt":%2,"version":1,"app":"other"})")
            .arg(entries.join(","), QString::number(manifest.createdAt.referenceSeconds(), 'f', 6));
    QFile::remove(backup() + "/manifest.json");
    writeFile(backup() + "/manifest.json", text.toUtf8());
    EXPECT_EQ(LibraryBackup::verify(backup()).files, manifest.files);

    // Each entry breaks one thing. Values are not converted to fit: the text "1" is no version,
    // and 1.5 is not cut down to 1.
    const std::vector<std::pair<const char*, QByteArray>> malformed{
        {"not JSON", "{\"version\":1,"},
        {"an array", "[]"},
        {"no createdAt", R"({"version":1,"files":[]})"},
        {"version as text", R"({"version":"1","createdAt":1,"files":[]})"},
        {"a fractional version", R"({"version":1.5,"createdAt":1,"files":[]})"},
        {"a date as text", R"({"version":1,"createdAt":"2024-01-01","files":[]})"},
        {"an entry without digest", R"({"version":1,"createdAt":1,"files":[{"path":"library.sqlite"}]})"},
        {"an entry that is no object", R"({"version":1,"createdAt":1,"files":["library.sqlite"]})"},
    };
    for (const auto& [name, json] : malformed) {
        SCOPED_TRACE(name);
        QFile::remove(backup() + "/manifest.json");
        writeFile(backup() + "/manifest.json", json);
        EXPECT_THROW(LibraryBackup::verify(backup()), BackupManifestDecodingError);
        EXPECT_THROW(LibraryBackup::restore(backup(), destination()), BackupManifestDecodingError);
    }
}

// Bytes the process holds now, and the most it has held.
qint64 residentBytes()
{
    // The second field of statm counts resident pages: 678 pages of 4096 bytes give 2777088. When
    // the file cannot be opened the answer is 0, which only tightens the limit computed from it.
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readAll().split(' ').value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

qint64 peakResidentBytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in units of 1024 bytes. It is a high-water mark and does not fall
    // when memory is freed.
    return qint64(usage.ru_maxrss) * 1024;
}

// The padded manifests are valid JSON with correct entries, so length is the only thing that can
// decide between the first, of 66048 bytes, and the second.
TEST_F(BackupVerification, ManifestFarLongerThanItsFilesNeedIsRefusedUnread)
{
    // Just beyond the fixed allowance, the files the database names make room.
    padManifest(64 * 1024 + 512);
    EXPECT_NO_THROW(LibraryBackup::verify(backup()));

    // A few files cannot need two mebibytes, however the rest of it reads.
    padManifest(2 * 1024 * 1024);
    EXPECT_THROW(LibraryBackup::verify(backup()), BackupManifestDecodingError);
    EXPECT_THROW(LibraryBackup::restore(backup(), destination()), BackupManifestDecodingError);
    EXPECT_FALSE(QFileInfo::exists(folder.file("Restored")));

    // A gibibyte, sparse so it costs no disk: refused by its size, without taking memory for it.
    QFile::remove(backup() + "/manifest.json");
    QFile huge(backup() + "/manifest.json");
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    ASSERT_TRUE(huge.resize(qint64(1) << 30));
    huge.close();
    // Has to be measured before the call. An earlier peak may already lie above the present use
    // plus 64 MiB, and since it cannot fall, the larger value is the limit. With 50 MiB in use and
    // a peak of 80 the limit is 114 MiB, far below what loading the file would take.
    const qint64 allowed = std::max(peakResidentBytes(), residentBytes() + 64 * 1024 * 1024);
    EXPECT_THROW(LibraryBackup::verify(backup()), BackupManifestDecodingError);
    // The exception alone proves little, because a file of zero bytes would not decode either; the
    // unchanged peak shows that it was not loaded first.
    EXPECT_LE(peakResidentBytes(), allowed);
}

TEST_F(BackupVerification, StopRequestEndsVerificationBeforeTheFilesAreRead)
{
    // The changed file would be found; the stop comes first.
    const QString revision = backup() + "/" + firstRevisionPath();
    QFile::remove(revision);
    writeFile(revision, "changed");
    // The stop is requested before either call, so the outcome does not depend on timing.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(LibraryBackup::verify(backup(), stop.get_token()), CancelledError);
    EXPECT_THROW(LibraryBackup::restore(backup(), destination(), {}, stop.get_token()), CancelledError);
    EXPECT_FALSE(QFileInfo::exists(folder.file("Restored")));
}

TEST_F(BackupVerification, MissingFilesAreTheFileSystemsError)
{
    for (const QString& name : {firstRevisionPath(), QString("manifest.json")}) {
        SCOPED_TRACE(name.toStdString());
        // A copy for each name, so the manifest is removed from an otherwise complete backup.
        TemporaryFolder copy;
        ASSERT_EQ(QProcess::execute("cp", {"-a", backup(), copy.file("Backup")}), 0);
        ASSERT_TRUE(QFile::remove(copy.file("Backup/" + name)));
        try {
            LibraryBackup::verify(copy.file("Backup"));
            ADD_FAILURE() << "verified";
        } catch (const SystemError& error) {
            // A missing file keeps the system's error number instead of being folded into the
            // invalid-backup error, so it can be told from a changed one.
            EXPECT_EQ(error.errorNumber(), ENOENT);
        }
    }
}

// ANALYZE adds the table sqlite_stat1, which no migration creates, so a strict schema comparison
// has to make an exception for it. The last case keeps the name but rewrites the stored definition
// to four columns, which shows that the name alone does not earn the exception.
TEST_F(BackupVerification, PlannerStatisticsAreAcceptedOnlyInSQLitesOwnForm)
{
    const struct {
        const char* label;
        const char* sql;
        bool accepted;
    } cases[] = {
        {"after ANALYZE", "ANALYZE", true},
        {"after PRAGMA optimize", "SELECT count(*) FROM ocr_jobs WHERE state = 'pending'; PRAGMA optimize",
         true},
        {"with a statistics table of other columns",
         "ANALYZE; PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = 'CREATE TABLE "
         "sqlite_stat1(tbl,idx,stat,extra)' WHERE name = 'sqlite_stat1'",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TemporaryFolder copy;
        ASSERT_EQ(QProcess::execute("cp", {"-a", backup(), copy.file("Backup")}), 0);
        {
            SqliteConnection connection(copy.file("Backup/library.sqlite"),
                                        SqliteConnection::Mode::ReadWrite);
            connection.execute(c.sql);
            ASSERT_EQ(
                connection.scalarInt64("SELECT count(*) FROM sqlite_schema WHERE name = 'sqlite_stat1'"), 1);
        }
        BackupManifest manifest = readManifest(copy.file("Backup"));
        for (BackupManifest::File& file : manifest.files) {
            if (file.path == "library.sqlite")
                file.sha256 = sha256sumOf(copy.file("Backup/library.sqlite"));
        }
        writeManifest(copy.file("Backup"), manifest);

        if (c.accepted) {
            EXPECT_EQ(LibraryBackup::verify(copy.file("Backup")), manifest);
            LibraryBackup::restore(copy.file("Backup"), copy.file("Restored"));
            EXPECT_EQ(databaseDump(copy.file("Restored/library.sqlite")),
                      databaseDump(copy.file("Backup/library.sqlite")));
        } else {
            EXPECT_THROW(LibraryBackup::verify(copy.file("Backup")), BackupError);
        }
    }
}

TEST_F(BackupVerification, JournalOrLogLeftBesideTheDatabaseIsRefusedWithTheBackupsMessage)
{
    // A real hot journal: the one a writer of the same database had open, as a crash would leave it.
    TemporaryFolder scratch;
    // The writer works on a separate copy, so the backup's own database stays as listed.
    ASSERT_EQ(QProcess::execute("cp", {backup() + "/library.sqlite", scratch.file("library.sqlite")}), 0);
    QByteArray hotJournal;
    {
        SqliteConnection writer(scratch.file("library.sqlite"), SqliteConnection::Mode::ReadWrite);
        // The journal exists only while a transaction that has changed something is open, so its
        // bytes are read before the ROLLBACK below does away with it.
        writer.execute("BEGIN IMMEDIATE; CREATE TABLE scratch(x)");
        QFile journal(scratch.file("library.sqlite-journal"));
        ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
        hotJournal = journal.readAll();
        writer.execute("ROLLBACK");
    }
    ASSERT_FALSE(hotJournal.isEmpty());

    // One is a journal taken from this database, the other plain filler that forms no log. Both
    // must be refused, and neither is listed in the manifest, although a stray file elsewhere is
    // merely ignored.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"library.sqlite-journal", hotJournal},
        {"library.sqlite-wal", QByteArray(4096, 'w')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder copy;
        ASSERT_EQ(QProcess::execute("cp", {"-a", backup(), copy.file("Backup")}), 0);
        writeFile(copy.file("Backup/") + c.name, c.bytes);
        try {
            LibraryBackup::verify(copy.file("Backup"));
            ADD_FAILURE() << "verified";
        } catch (const BackupError& error) {
            EXPECT_EQ(error.code(), BackupError::Code::invalidBackup);
        } catch (const std::exception& other) {
            // An error of another kind, such as one raised by SQLite on opening the database, is
            // reported with its text, and the loop still reaches the next case.
            ADD_FAILURE() << other.what();
        }
        EXPECT_THROW(LibraryBackup::restore(copy.file("Backup"), copy.file("Restored")), BackupError);
        EXPECT_FALSE(QFileInfo::exists(copy.file("Restored")));
    }
}

TEST_F(BackupVerification, BackupOfAnOlderSchemaWithoutPostersIsAccepted)
{
    // A library as the program left it before recordings existed: no posterPath column.
    TemporaryFolder old;
    const QString library = old.file("Old");
    std::vector<Migration> migrations = LibraryMigrations::all();
    // Migrations build on one another in order, so keeping the first five yields the schema as it
    // stood at that point.
    migrations.resize(5);
    {
        // The scope ends the repository before the manifest is made, so the database's digest is
        // taken from a file nobody is writing.
        ScreenshotRepository repository(library + "/library.sqlite", migrations);
        writeFile(library + "/Originals/2024/05/A.png", pngOf(4, 4));
        repository.database().write([&](SqliteConnection& c) {
            c.run("INSERT INTO screenshots(id, activeRevisionID, createdAt, title) VALUES ('A', 'R', 1, "
                  "'old')");
            // Comes after the screenshot because screenshotID refers to it. The digest must equal
            // the one in the manifest, since verification compares the two.
            c.run("INSERT INTO revisions(id, screenshotID, relativePath, sha256, width, height) VALUES "
                  "('R', 'A', 'Originals/2024/05/A.png', ?, 4, 4)",
                  sha256sumOf(library + "/Originals/2024/05/A.png"));
        });
        // Leaves write-ahead logging, so all content is in library.sqlite and no log remains
        // beside it; a leftover log would have the backup refused. SQLite cannot leave that mode
        // inside a transaction.
        repository.database().withWriter(
            [](SqliteConnection& c) { c.execute("PRAGMA journal_mode = DELETE"); });
    }
    // The library folder itself serves as the backup: adding a manifest that lists its files is
    // all it takes.
    const BackupManifest manifest{
        .version = 1,
        .createdAt = Timestamp::fromUnixSeconds(1715000000),
        .files = {{"Originals/2024/05/A.png", sha256sumOf(library + "/Originals/2024/05/A.png")},
                  {"library.sqlite", sha256sumOf(library + "/library.sqlite")}}};
    writeManifest(library, manifest);

    EXPECT_EQ(LibraryBackup::verify(library), manifest);
    LibraryBackup::restore(library, old.file("Restored"));
    EXPECT_EQ(sha256sumOf(old.file("Restored/Originals/2024/05/A.png")),
              sha256sumOf(library + "/Originals/2024/05/A.png"));
}

} // namespace
