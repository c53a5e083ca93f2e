#include "core/capture/CaptureSource.h"
#include "platform/sqlite/MigrationRunner.h"
#include "platform/sqlite/SqliteError.h"
#include "support/LibraryDatabaseFixture.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace tessary;
using tessary::test::LibraryDatabase;

namespace {

// "name TYPE [NOT NULL] [DEFAULT x] [PK]" for every column of a table, in table order.
QStringList describeColumns(LibraryDatabase& library, const QString& table)
{
    return library.db().read([&](SqliteConnection& c) {
        QStringList columns;
        SqliteStatement s = c.prepare(
            QStringLiteral("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)"));
        s.bindAll(table);
        while (s.step()) {
            QString text = s.text(0) + QLatin1Char(' ') + s.text(1);
            if (s.int64(2))
                text += QStringLiteral(" NOT NULL");
            // dflt_value holds the default as SQL source text, so a string default keeps its
            // quotes: the tags column reads as DEFAULT '[]', quotes included.
            if (!s.isNull(3))
                text += QStringLiteral(" DEFAULT ") + s.text(3);
            // pk is the column's 1-based position in the primary key and 0 outside it. In a
            // composite key every member is therefore marked: fileIdentity has position 2 in
            // import_sources and still reads as PK.
            if (s.int64(4))
                text += QStringLiteral(" PK");
            columns.append(text);
        }
        return columns;
    });
}

// Order of application, not of names: webpage-source runs between v7 and v8. Tests compare it with
// the recorded identifiers in rowid order and cut it by position, so a new migration goes at the
// place where it runs.
const QStringList kMigrationOrder{"v1-durable-library",    "v2-library-search",      "v3-ocr-jobs",
                                  "v4-library-management", "v5-edited-revisions",    "v6-recordings",
                                  "v7-ai-analysis",        "webpage-source",         "v8-large-library",
                                  "v9-capture-source",     "v10-ai-metadata-search", "v11-screenshot-notes"};

} // namespace

TEST(LibraryDatabaseSchema, NewDatabaseHoldsTheFinalSchema)
{
    LibraryDatabase library;
    library.open();

    // The filters drop the full-text index's shadow tables and SQLite's own tables. In LIKE the
    // underscore stands for exactly one character, so screenshot_fts itself, with nothing after
    // it, stays in the list.
    EXPECT_EQ(library.column(
                  "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'screenshot_fts_%' "
                  "AND name NOT LIKE 'sqlite_%' ORDER BY name"),
              (QStringList{"ai_jobs", "analyses", "deleted_records", "import_folders", "import_sources",
                           "library_migrations", "library_state", "ocr_jobs", "pending_file_deletions",
                           "revisions", "screenshot_fts", "screenshots"}));

    struct Table {
        const char* name;
        QStringList columns;
    };
    // Column order is part of the comparison: a migration that yields the same columns in another
    // order fails here.
    const Table tables[] = {
        {"screenshots",
         {"id TEXT NOT NULL PK", "activeRevisionID TEXT NOT NULL", "createdAt DOUBLE NOT NULL",
          "title TEXT NOT NULL", "favorite BOOLEAN NOT NULL DEFAULT 0", "tags TEXT NOT NULL DEFAULT '[]'",
          "category TEXT NOT NULL DEFAULT 'Other'", "trashedAt DOUBLE",
          "mediaKind TEXT NOT NULL DEFAULT 'image'", "duration DOUBLE", "byteSize INTEGER",
          "systemAudio BOOLEAN NOT NULL DEFAULT 0", "microphone BOOLEAN NOT NULL DEFAULT 0",
          "interruption TEXT", "posterPath TEXT", "sourceURL TEXT", "captureSource TEXT",
          "sourceApps TEXT NOT NULL DEFAULT ''", "notes TEXT NOT NULL DEFAULT ''"}},
        {"revisions",
         {"id TEXT NOT NULL PK", "screenshotID TEXT NOT NULL", "relativePath TEXT NOT NULL",
          "sha256 TEXT NOT NULL", "width INTEGER NOT NULL", "height INTEGER NOT NULL",
          "ocrText TEXT NOT NULL DEFAULT ''", "ocrState TEXT NOT NULL DEFAULT 'queued'", "ocrError TEXT",
          "parentRevisionID TEXT", "editRecipe TEXT", "aiSummary TEXT NOT NULL DEFAULT ''", "aiJSON TEXT",
          "aiProvider TEXT", "aiModel TEXT", "aiDate DOUBLE"}},
        {"import_folders", {"identity TEXT NOT NULL PK"}},
        {"import_sources",
         {"folderIdentity TEXT NOT NULL PK", "fileIdentity TEXT NOT NULL PK", "version TEXT NOT NULL",
          "screenshotID TEXT"}},
        {"ocr_jobs",
         {"revisionID TEXT NOT NULL PK", "state TEXT NOT NULL", "attempt INTEGER NOT NULL DEFAULT 0",
          "availableAt DOUBLE NOT NULL DEFAULT 0", "leaseUntil DOUBLE", "token TEXT", "error TEXT"}},
        {"ai_jobs",
         {"revisionID TEXT NOT NULL PK", "connectionID TEXT NOT NULL", "token TEXT NOT NULL",
          "state TEXT NOT NULL", "createdAt DOUBLE NOT NULL", "leaseUntil DOUBLE", "error TEXT"}},
        {"analyses",
         {"id TEXT NOT NULL PK", "revisionID TEXT NOT NULL", "connectionID TEXT NOT NULL",
          "resultJSON TEXT NOT NULL", "provider TEXT NOT NULL", "model TEXT NOT NULL",
          "completedAt DOUBLE NOT NULL"}},
        {"library_state", {"key TEXT NOT NULL PK", "value TEXT NOT NULL"}},
        {"pending_file_deletions", {"path TEXT NOT NULL PK"}},
        {"deleted_records", {"id TEXT NOT NULL PK", "kind TEXT NOT NULL PK"}},
    };
    for (const Table& table : tables)
        EXPECT_EQ(describeColumns(library, table.name), table.columns) << table.name;
    // search_documents is a view, which is why it is absent from the table list above. Each column
    // of screenshot_fts below has a column of the same name in it.
    EXPECT_EQ(library.column("SELECT name FROM pragma_table_info('search_documents')"),
              (QStringList{"rowid", "screenshotID", "activeRevisionID", "createdAt", "favorite", "category",
                           "mediaKind", "captureSource", "sourceApps", "title", "notes", "ocrText", "tags",
                           "aiSummary"}));
    EXPECT_EQ(library.column("SELECT name FROM pragma_table_info('screenshot_fts')"),
              (QStringList{"title", "ocrText", "tags", "aiSummary", "sourceApps", "notes"}));

    // Cascades and checks that the row operations rely on.
    EXPECT_EQ(
        library.column("SELECT \"table\" || ' ' || on_delete FROM pragma_foreign_key_list('revisions')"),
        QStringList{"screenshots CASCADE"});
    // NO ACTION neither removes nor clears the import row. With foreign keys enforced, a capture
    // cannot be deleted while an import row still names it, unlike its revisions, which go with
    // it.
    EXPECT_EQ(
        library.column("SELECT \"table\" || ' ' || on_delete FROM pragma_foreign_key_list('import_sources') "
                       "ORDER BY \"table\""),
        (QStringList{"import_folders NO ACTION", "screenshots NO ACTION"}));
    EXPECT_EQ(library.count("SELECT count(*) FROM sqlite_master WHERE name = 'screenshot_fts' AND sql LIKE "
                            "'%tokenize = ''unicode61 remove_diacritics 2''%'"),
              1);
    EXPECT_EQ(library.count("SELECT count(*) FROM sqlite_master WHERE name = 'revisions' AND sql LIKE "
                            "'%relativePath TEXT NOT NULL UNIQUE%' AND sql LIKE "
                            "'%CHECK(ocrState IN (''queued'', ''complete'', ''failed''))%'"),
              1);

    EXPECT_EQ(library.column("SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name"),
              (QStringList{"ai_revision_switch", "ai_trash", "ocr_job_insert", "ocr_job_switch",
                           "search_revision_delete", "search_revision_insert", "search_revision_update",
                           "search_screenshot_delete", "search_screenshot_insert", "search_screenshot_update",
                           "trash_jobs"}));
    // An UPDATE OF trigger fires when a statement sets one of the listed columns. Favorite and
    // category are not listed, so setting just those does not fire this trigger. A new searchable
    // column has to join the list, or its edits would not reach the index through it.
    EXPECT_EQ(
        library.count(
            "SELECT count(*) FROM sqlite_master WHERE name = 'search_screenshot_update' AND sql LIKE "
            "'%AFTER UPDATE OF title, activeRevisionID, tags, trashedAt, captureSource, sourceApps, notes "
            "ON screenshots%'"),
        1);
    EXPECT_EQ(library.count(
                  "SELECT count(*) FROM sqlite_master WHERE name = 'search_revision_update' AND sql LIKE "
                  "'%AFTER UPDATE OF ocrText, ocrState, screenshotID, id, aiSummary, aiJSON ON revisions%'"),
              1);
    // Indexes that SQLite makes itself for PRIMARY KEY and UNIQUE have a null sql column, so this
    // condition leaves the ones created by name.
    EXPECT_EQ(
        library.column(
            "SELECT name || ' ' || tbl_name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
            "ORDER BY name"),
        (QStringList{"ai_jobs_ready ai_jobs", "ocr_jobs_ready ocr_jobs", "revisions_owner revisions",
                     "screenshots_recent screenshots"}));
    EXPECT_EQ(library.column("SELECT identifier FROM library_migrations ORDER BY rowid"), kMigrationOrder);

    // WAL mode is stored in the database file, while foreign_keys and synchronous belong to a
    // connection and must be set whenever one is opened. Synchronous 2 is FULL.
    EXPECT_EQ(library.column("PRAGMA journal_mode"), QStringList{"wal"});
    EXPECT_EQ(library.column("PRAGMA foreign_keys"), QStringList{"1"});
    EXPECT_EQ(library.column("PRAGMA synchronous"), QStringList{"2"});
}

TEST(LibraryDatabaseSchema, ReopeningAppliesNothing)
{
    test::TemporaryFolder folder;
    const QString path = folder.file("library.sqlite");
    int applied = 0;
    // Builds a fresh migration list whose steps count themselves before doing their work. The
    // init-capture copies the old m.apply before the assignment replaces it, so the wrapper calls
    // the real step and not itself.
    const auto counted = [&] {
        std::vector<Migration> migrations = LibraryMigrations::all();
        for (Migration& m : migrations)
            m.apply = [&applied, inner = m.apply](SqliteConnection& c) {
                ++applied;
                inner(c);
            };
        return migrations;
    };
    {
        // The block destroys the first repository, so the second one starts from what the file
        // holds.
        ScreenshotRepository first(path, counted());
    }
    // One run for each entry of kMigrationOrder, which has twelve.
    EXPECT_EQ(applied, 12);
    applied = 0;
    ScreenshotRepository second(path, counted());
    EXPECT_EQ(applied, 0);
    EXPECT_EQ(
        second.database().read([](SqliteConnection& c) { return MigrationRunner::appliedIdentifiers(c); }),
        kMigrationOrder);
}

TEST(LibraryDatabaseSchema, OpeningCreatesMissingFoldersAndFailsOnAFileThatIsNotADatabase)
{
    test::TemporaryFolder folder;
    EXPECT_NO_THROW(ScreenshotRepository(folder.file("a/b/c/library.sqlite")));

    QFile garbage(folder.file("garbage.sqlite"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    // The file needs content: SQLite accepts an empty file as a new database. 4096 bytes of x are
    // longer than the header and do not begin with its signature.
    garbage.write(QByteArray(4096, 'x'));
    // Closing flushes the buffered bytes, so the repository below sees them on disk.
    garbage.close();
    EXPECT_THROW(ScreenshotRepository(folder.file("garbage.sqlite")), SqliteError);
}

TEST(LibraryDatabaseMigrations, WebpageRowsGainTheBrowserSourceOnUpgrade)
{
    LibraryDatabase library;
    // Stops just before v9-capture-source, so the rows below are stored without a capture source
    // and the upgrade has to supply it.
    library.open("v8-large-library");
    library.addCapture("A0000000-0000-0000-0000-000000000001", "B0000000-0000-0000-0000-000000000001",
                       "Page");
    library.addRevision("B0000000-0000-0000-0000-000000000001", "A0000000-0000-0000-0000-000000000001");
    library.addCapture("A0000000-0000-0000-0000-000000000002", "B0000000-0000-0000-0000-000000000002",
                       "Region");
    library.addRevision("B0000000-0000-0000-0000-000000000002", "A0000000-0000-0000-0000-000000000002");
    // The other capture keeps a null sourceURL and serves as the control: the upgrade must leave
    // its source null.
    library.run("UPDATE screenshots SET sourceURL = 'https://example.com/a' WHERE title = 'Page'");

    library.open();
    // In SQL, NULL joined to text gives NULL, so coalesce keeps the row readable. Sorting by title
    // puts Page at index 0 and Region at index 1.
    const QStringList sources = library.column(
        "SELECT coalesce(captureSource, '<null>') || '|' || sourceApps FROM screenshots ORDER BY title");
    ASSERT_EQ(sources.size(), 2);
    const QString page = sources[0];
    const QString json = page.section('|', 0, 0);
    const std::optional<CaptureSource> decoded = CaptureSource::fromJsonText(json.toUtf8());
    ASSERT_TRUE(decoded.has_value()) << json.toStdString();
    EXPECT_EQ(*decoded, CaptureSource::chromeWebpage());
    EXPECT_EQ(page.section('|', 1), "Google Chrome com.google.Chrome");
    // Nothing follows the bar because sourceApps is NOT NULL with an empty default, whereas
    // captureSource stays null.
    EXPECT_EQ(sources[1], "<null>|");

    // The backfilled source is searchable right away.
    EXPECT_EQ(library.column("SELECT title FROM screenshots WHERE rowid IN "
                             "(SELECT rowid FROM screenshot_fts WHERE screenshot_fts MATCH 'chrome')"),
              QStringList{"Page"});
}

TEST(LibraryDatabaseMigrations, OcrJobBackfillCoversOnlyActiveRevisions)
{
    LibraryDatabase library;
    // Stops before v3-ocr-jobs, so these revisions get their jobs from the upgrade and not at
    // insertion.
    library.open("v2-library-search");
    // One capture with an original and an edit (active), one whose recognition failed.
    library.addCapture("A0000000-0000-0000-0000-000000000001", "B0000000-0000-0000-0000-000000000002",
                       "Edited");
    // This original is not the active revision, as the capture above names B...02. It must be
    // missing from the result.
    library.addRevision("B0000000-0000-0000-0000-000000000001", "A0000000-0000-0000-0000-000000000001",
                        "complete");
    library.addRevision("B0000000-0000-0000-0000-000000000002", "A0000000-0000-0000-0000-000000000001",
                        "queued");
    library.addCapture("A0000000-0000-0000-0000-000000000003", "B0000000-0000-0000-0000-000000000003",
                       "Failed");
    library.addRevision("B0000000-0000-0000-0000-000000000003", "A0000000-0000-0000-0000-000000000003",
                        "failed");
    library.run(
        "UPDATE revisions SET ocrError = 'no text engine' WHERE id = 'B0000000-0000-0000-0000-000000000003'");

    library.open();
    // The recognition state is translated: queued becomes a pending job, and failed stays failed
    // with the revision's ocrError copied into the job.
    EXPECT_EQ(library.column("SELECT revisionID || ' ' || state || ' ' || coalesce(error, '-') FROM ocr_jobs "
                             "ORDER BY revisionID"),
              (QStringList{"B0000000-0000-0000-0000-000000000002 pending -",
                           "B0000000-0000-0000-0000-000000000003 failed no text engine"}));
}

TEST(LibraryDatabaseMigrations, FailedMigrationRollsBackAloneAndTheNextOpeningResumes)
{
    LibraryDatabase library;
    // Ends at the tenth migration, so v10-ai-metadata-search is the first to run on the row
    // inserted below.
    library.open("v9-capture-source");
    library.addCapture("A0000000-0000-0000-0000-000000000001", "B0000000-0000-0000-0000-000000000001",
                       "Broken");
    library.addRevision("B0000000-0000-0000-0000-000000000001", "A0000000-0000-0000-0000-000000000001");
    // The AI search view reads aiJSON with the JSON functions: a malformed text fails its rebuild.
    library.run("UPDATE revisions SET aiJSON = '{not json'");

    EXPECT_THROW(library.open(), SqliteError);

    // Reopen at the last complete migration to look: the failed one left nothing behind.
    library.open("v9-capture-source");
    // The first ten names end with v9-capture-source: the ones that succeeded stay recorded, and
    // the failed one is not.
    QStringList expected = kMigrationOrder.mid(0, 10);
    EXPECT_EQ(library.column("SELECT identifier FROM library_migrations ORDER BY rowid"), expected);
    // The view still has its old definition, without JSON functions, so replacing it was undone
    // together with the failed migration.
    EXPECT_EQ(library.count("SELECT count(*) FROM sqlite_master WHERE name = 'search_documents' AND sql LIKE "
                            "'%json_extract%'"),
              0);
    // The run stopped at the failure instead of going on to v11-screenshot-notes.
    EXPECT_EQ(library.count("SELECT count(*) FROM pragma_table_info('screenshots') WHERE name = 'notes'"), 0);

    // With the malformed text gone, the next opening starts again at v10 and needs no other
    // repair.
    library.run("UPDATE revisions SET aiJSON = NULL");
    library.open();
    EXPECT_EQ(library.column("SELECT identifier FROM library_migrations ORDER BY rowid"), kMigrationOrder);
    EXPECT_EQ(library.count("SELECT count(*) FROM screenshot_fts WHERE screenshot_fts MATCH 'broken'"), 1);
}

TEST(LibraryDatabaseMigrations, RebuildFillsTheColumnsOfTheCurrentSchema)
{
    LibraryDatabase library;
    library.open("v2-library-search");
    library.addCapture("A0000000-0000-0000-0000-000000000001", "B0000000-0000-0000-0000-000000000001",
                       "Early title");
    library.addRevision("B0000000-0000-0000-0000-000000000001", "A0000000-0000-0000-0000-000000000001",
                        "complete", "early words");
    library.run("DELETE FROM screenshot_fts");
    // The rebuild has to work on old schemas as well as the final one. At this stage screenshots
    // has no notes column, so it cannot take the current column list for granted.
    library.db().write([](SqliteConnection& c) { LibraryMigrations::rebuildFTSIndex(c); });
    EXPECT_EQ(library.column("SELECT title || '/' || ocrText FROM screenshot_fts"),
              QStringList{"Early title/early words"});

    library.open();
    library.run("UPDATE screenshots SET tags = '[\"red\",\"blue\"]', notes = 'a note', sourceApps = 'Editor "
                "org.example.Editor'");
    library.run("UPDATE revisions SET aiSummary = 'a summary'");
    // The updates above already fire the search triggers. Emptying the index makes sure that the
    // text checked below was written by the rebuild.
    library.run("DELETE FROM screenshot_fts");
    library.open().rebuildSearchIndex();
    // Tags are stored as a JSON list but indexed as words joined by spaces. The indexed sourceApps
    // ends in a space that the stored value lacks, and the exact comparison includes it.
    EXPECT_EQ(
        library.column(
            "SELECT title || '/' || ocrText || '/' || tags || '/' || aiSummary || '/' || sourceApps || '/' "
            "|| notes FROM screenshot_fts"),
        QStringList{"Early title/early words/red blue/a summary/Editor org.example.Editor /a note"});
}
