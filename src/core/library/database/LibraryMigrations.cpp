/*
 * Builds the library database in steps: base tables first, then full-text search, job queues, and
 * the columns for recordings, AI results, capture sources and notes. Search is a chain: the view
 * search_documents joins a screenshot to its active revision, triggers on screenshots and
 * revisions copy changed rows from that view into screenshot_fts, and rebuildFTSIndex refills the
 * table from the same view. A migration that changes the searched columns drops these objects
 * together, creates them again and refills. LibrarySchemaCheck replays these steps and compares
 * the SQL text, so editing a shared fragment changes what existing databases have to match.
 */
#include "core/library/database/LibraryMigrations.h"

#include "core/capture/CaptureSource.h"
#include "platform/sqlite/SqliteConnection.h"

#include <QStringList>

namespace tessary {
namespace {

// The full-text columns of one schema generation, in the full-text table's order.
using Columns = QStringList;

// One list supplies the fts5 declaration, the insert list and the select list, so its names must
// also be column names of search_documents. The migrations that use a list fix its content; a new
// searched column needs a new list.
const Columns kV2Columns{"title", "ocrText"};
const Columns kV4Columns{"title", "ocrText", "tags"};
const Columns kV7Columns{"title", "ocrText", "tags", "aiSummary"};
const Columns kV9Columns{"title", "ocrText", "tags", "aiSummary", "sourceApps"};
// Used by v11 and by the first test in rebuildFTSIndex; the two must agree on the newest set of
// columns.
const Columns kFinalColumns{"title", "ocrText", "tags", "aiSummary", "sourceApps", "notes"};

// The rowid is written explicitly so that a full-text row carries the rowid of its screenshot,
// which is what the triggers delete by.
QString insertColumns(const Columns& columns)
{
    return QStringLiteral("rowid, ") + columns.join(QStringLiteral(", "));
}

// The view's tags are NULL for an empty tag array, because group_concat over no rows gives NULL;
// they are indexed as an empty string instead. For kV4Columns the result is: rowid, title,
// ocrText, coalesce(tags, '').
QString selectColumns(const Columns& columns)
{
    QStringList selected;
    for (const QString& column : columns)
        selected.append(column == QLatin1String("tags") ? QStringLiteral("coalesce(tags, '')") : column);
    return QStringLiteral("rowid, ") + selected.join(QStringLiteral(", "));
}

// Reading through the view decides what is searchable. A screenshot the view leaves out, such as a
// trashed one from v4 on, gives no row, so a delete followed by this refill takes it out of
// search.
QString refill(const Columns& columns, const QString& condition)
{
    return QStringLiteral("INSERT INTO screenshot_fts(%1) SELECT %2 FROM search_documents WHERE %3;")
        .arg(insertColumns(columns), selectColumns(columns), condition);
}

// updateOf lists the screenshots columns whose change must refresh the index. A searched column
// missing from it would leave old text in screenshot_fts until something else touches the row.
void createScreenshotTriggers(SqliteConnection& db, const Columns& columns, const QString& updateOf)
{
    // A screenshot inserted before its revision has no row in the view yet, so this trigger adds
    // nothing then; the revision's insert trigger adds the document.
    db.execute(
        QStringLiteral("CREATE TRIGGER search_screenshot_insert AFTER INSERT ON screenshots BEGIN %1 END;")
            .arg(refill(columns, QStringLiteral("screenshotID = new.id"))));
    // The old full-text row goes first, as inserting a second row under the same rowid would fail.
    // Setting trashedAt thus ends with no row, and clearing it brings the row back.
    db.execute(
        QStringLiteral("CREATE TRIGGER search_screenshot_update AFTER UPDATE OF %1 ON screenshots BEGIN "
                       "DELETE FROM screenshot_fts WHERE rowid = old.rowid; %2 END;")
            .arg(updateOf, refill(columns, QStringLiteral("screenshotID = new.id"))));
    // The screenshot is already gone when this runs, so the full-text row is found by old.rowid
    // and nothing is refilled.
    db.execute(QStringLiteral("CREATE TRIGGER search_screenshot_delete AFTER DELETE ON screenshots BEGIN "
                              "DELETE FROM screenshot_fts WHERE rowid = old.rowid; END;"));
}

// Kept apart from the insert and delete triggers because v10 replaces this one alone.
void createRevisionUpdateTrigger(SqliteConnection& db, const Columns& columns, const QString& updateOf)
{
    // A revision can be moved to another screenshot, which changes the documents of both. When the
    // two ids are equal, IN still matches the screenshot once.
    const QString ids = QStringLiteral("old.screenshotID, new.screenshotID");
    db.execute(
        QStringLiteral(
            "CREATE TRIGGER search_revision_update AFTER UPDATE OF %1 ON revisions BEGIN "
            "DELETE FROM screenshot_fts WHERE rowid IN (SELECT rowid FROM screenshots WHERE id IN (%2)); "
            "%3 END;")
            .arg(updateOf, ids, refill(columns, QStringLiteral("screenshotID IN (%1)").arg(ids))));
}

// The three triggers that keep the full-text table in step with revisions.
void createRevisionTriggers(SqliteConnection& db, const Columns& columns, const QString& updateOf)
{
    // A revision row knows its screenshot by id, while the full-text table is keyed by rowid, so
    // the delete looks the rowid up in screenshots. The ids go in twice: for the delete and for
    // the refill.
    const auto trigger = [&](const QString& suffix, const QString& event, const QString& ids) {
        db.execute(
            QStringLiteral(
                "CREATE TRIGGER search_revision_%1 AFTER %2 ON revisions BEGIN "
                "DELETE FROM screenshot_fts WHERE rowid IN (SELECT rowid FROM screenshots WHERE id IN (%3)); "
                "%4 END;")
                .arg(suffix, event, ids, refill(columns, QStringLiteral("screenshotID IN (%1)").arg(ids))));
    };
    trigger(QStringLiteral("insert"), QStringLiteral("INSERT"), QStringLiteral("new.screenshotID"));
    createRevisionUpdateTrigger(db, columns, updateOf);
    // Deleting a revision that is not active removes the document and puts the same text back.
    // Deleting the active one leaves the screenshot without a document, since the view's join no
    // longer matches.
    trigger(QStringLiteral("delete"), QStringLiteral("DELETE"), QStringLiteral("old.screenshotID"));
}

// There is no IF EXISTS, so this fails unless an earlier migration left the whole set in place.
// The job triggers are not part of it and stay.
void dropSearchObjects(SqliteConnection& db)
{
    db.execute(QStringLiteral("DROP TRIGGER search_screenshot_insert; DROP TRIGGER search_screenshot_update; "
                              "DROP TRIGGER search_screenshot_delete; DROP TRIGGER search_revision_insert; "
                              "DROP TRIGGER search_revision_update; DROP TRIGGER search_revision_delete; "
                              "DROP VIEW search_documents; DROP TABLE screenshot_fts;"));
}

// The tokenizer folds case and strips diacritics, so a search for cafe finds Café. With no content
// option the table keeps its own copy of the text, which lets the triggers delete by rowid without
// supplying the old values.
void createFullTextTable(SqliteConnection& db, const Columns& columns)
{
    db.execute(
        QStringLiteral(
            "CREATE VIRTUAL TABLE screenshot_fts USING fts5(%1, tokenize = 'unicode61 remove_diacritics 2');")
            .arg(columns.join(QStringLiteral(", "))));
}

// The join checks both ids because activeRevisionID has no foreign key: a screenshot pointing to a
// missing revision, or to one of another screenshot, gives no document.
const QString kViewSource = QStringLiteral(
    " FROM screenshots s JOIN revisions r ON r.id = s.activeRevisionID AND r.screenshotID = s.id");
// Usable from v4 on, which adds trashedAt. The leading space matters, as createView appends the
// text directly to the source.
const QString kNotTrashed = QStringLiteral(" WHERE s.trashedAt IS NULL");
// Turns the stored JSON array into words, for example ["work","tax form"] into: work tax form.
const QString kTagsColumn =
    QStringLiteral("(SELECT group_concat(value, ' ') FROM json_each(s.tags)) AS tags");
// Recordings and unfinished recognition give an empty text rather than no row, so the title stays
// searchable.
const QString kImageOcrText = QStringLiteral(
    "CASE WHEN s.mediaKind = 'image' AND r.ocrState = 'complete' THEN r.ocrText ELSE '' END AS ocrText");
// The screenshot's rowid becomes the full-text rowid. Since screenshots has a text primary key, a
// VACUUM may renumber its rowids, after which the index has to be rebuilt.
const QString kIdentityColumns = QStringLiteral("s.rowid AS rowid, s.id AS screenshotID, s.activeRevisionID "
                                                "AS activeRevisionID, s.createdAt AS createdAt, "
                                                "s.favorite AS favorite");
// The AI text of an image together with the searchable parts of its AI description.
const QString kImageAiSearchText = QStringLiteral(
    "CASE WHEN s.mediaKind = 'image' THEN trim(r.aiSummary"
    " || ' ' || coalesce(json_extract(r.aiJSON, '$.file_name'), '')"
    " || ' ' || coalesce(json_extract(r.aiJSON, '$.source_url'), '')"
    " || ' ' || coalesce((SELECT group_concat(value, ' ') FROM json_each(r.aiJSON, '$.entities')), '')"
    " || ' ' || coalesce((SELECT group_concat(json_extract(value, '$.key') || ' ' || json_extract(value, "
    "'$.value'), ' ')"
    " FROM json_each(r.aiJSON, '$.metadata')), '')) ELSE '' END AS aiSummary");
// Without coalesce a missing AI description would make the whole expression NULL and lose the
// captured apps, since joining text with NULL gives NULL.
const QString kAiSourceApps = QStringLiteral(
    "s.sourceApps || ' ' || coalesce(json_extract(r.aiJSON, '$.source_app'), '') AS sourceApps");

// The AS names in columns become the view's column names, which selectColumns refers to. One entry
// may hold several columns, as kIdentityColumns does.
void createView(SqliteConnection& db, const QStringList& columns, const QString& condition)
{
    db.execute(QStringLiteral("CREATE VIEW search_documents AS SELECT %1%2%3;")
                   .arg(columns.join(QStringLiteral(", ")), kViewSource, condition));
}

// --- the migrations ---------------------------------------------------------------------------

void v1DurableLibrary(SqliteConnection& db)
{
    // activeRevisionID is left without a foreign key, so a screenshot can be inserted before its
    // revision. Deleting a screenshot takes its revisions along, but import_sources has no
    // cascade: with foreign keys on, a row still naming the screenshot blocks the deletion. Its
    // screenshotID may be NULL, for a file that is recorded but not imported.
    db.execute(QStringLiteral(R"SQL(
CREATE TABLE screenshots (
    id TEXT PRIMARY KEY NOT NULL,
    activeRevisionID TEXT NOT NULL,
    createdAt DOUBLE NOT NULL,
    title TEXT NOT NULL,
    favorite BOOLEAN NOT NULL DEFAULT 0
);
CREATE TABLE revisions (
    id TEXT PRIMARY KEY NOT NULL,
    screenshotID TEXT NOT NULL REFERENCES screenshots(id) ON DELETE CASCADE,
    relativePath TEXT NOT NULL UNIQUE,
    sha256 TEXT NOT NULL,
    width INTEGER NOT NULL,
    height INTEGER NOT NULL,
    ocrText TEXT NOT NULL DEFAULT '',
    ocrState TEXT NOT NULL DEFAULT 'queued' CHECK(ocrState IN ('queued', 'complete', 'failed')),
    ocrError TEXT
);
CREATE TABLE import_folders (
    identity TEXT PRIMARY KEY NOT NULL
);
CREATE TABLE import_sources (
    folderIdentity TEXT NOT NULL REFERENCES import_folders(identity),
    fileIdentity TEXT NOT NULL,
    version TEXT NOT NULL,
    screenshotID TEXT REFERENCES screenshots(id),
    PRIMARY KEY (folderIdentity, fileIdentity)
);
)SQL"));
}

void v2LibrarySearch(SqliteConnection& db)
{
    createView(db,
               {kIdentityColumns, QStringLiteral("s.title AS title"),
                QStringLiteral("CASE WHEN r.ocrState = 'complete' THEN r.ocrText ELSE '' END AS ocrText")},
               QString());
    createFullTextTable(db, kV2Columns);
    createScreenshotTriggers(db, kV2Columns, QStringLiteral("title, activeRevisionID"));
    // screenshotID and id are watched as well as the text, because the view joins on them.
    createRevisionTriggers(db, kV2Columns, QStringLiteral("ocrText, ocrState, screenshotID, id"));
    LibraryMigrations::rebuildFTSIndex(db);
}

void v3OcrJobs(SqliteConnection& db)
{
    // Existing active revisions get one job from their recognition state: queued becomes pending,
    // complete stays, anything else becomes failed. Later revisions get theirs from
    // ocr_job_insert. When the active revision changes, ocr_job_switch cancels the old one's open
    // job and queues the new one; the conflict clause resets a job that already exists, as it does
    // for an edit whose insert has just created one.
    db.execute(QStringLiteral(R"SQL(
CREATE TABLE ocr_jobs (
    revisionID TEXT PRIMARY KEY NOT NULL REFERENCES revisions(id) ON DELETE CASCADE,
    state TEXT NOT NULL CHECK(state IN ('pending', 'leased', 'complete', 'failed', 'cancelled')),
    attempt INTEGER NOT NULL DEFAULT 0,
    availableAt DOUBLE NOT NULL DEFAULT 0,
    leaseUntil DOUBLE,
    token TEXT,
    error TEXT
);
CREATE INDEX ocr_jobs_ready ON ocr_jobs(state, availableAt);
INSERT INTO ocr_jobs(revisionID, state, error)
    SELECT r.id,
           CASE r.ocrState WHEN 'queued' THEN 'pending' WHEN 'complete' THEN 'complete' ELSE 'failed' END,
           r.ocrError
    FROM revisions r JOIN screenshots s ON s.activeRevisionID = r.id AND s.id = r.screenshotID;
CREATE TRIGGER ocr_job_insert AFTER INSERT ON revisions WHEN new.ocrState = 'queued' BEGIN
    INSERT INTO ocr_jobs(revisionID, state) VALUES (new.id, 'pending');
END;
CREATE TRIGGER ocr_job_switch AFTER UPDATE OF activeRevisionID ON screenshots BEGIN
    UPDATE ocr_jobs SET state = 'cancelled', token = NULL, leaseUntil = NULL
        WHERE revisionID = old.activeRevisionID AND state IN ('pending', 'leased');
    INSERT INTO ocr_jobs(revisionID, state)
        SELECT id, 'pending' FROM revisions WHERE id = new.activeRevisionID AND ocrState = 'queued'
        ON CONFLICT(revisionID) DO UPDATE SET state = 'pending', attempt = 0, availableAt = 0, token = NULL, leaseUntil = NULL;
END;
)SQL"));
}

void v4LibraryManagement(SqliteConnection& db)
{
    // The columns come before the view and triggers below, which read them.
    db.execute(QStringLiteral("ALTER TABLE screenshots ADD COLUMN tags TEXT NOT NULL DEFAULT '[]';"
                              "ALTER TABLE screenshots ADD COLUMN category TEXT NOT NULL DEFAULT 'Other';"
                              "ALTER TABLE screenshots ADD COLUMN trashedAt DOUBLE;"));
    dropSearchObjects(db);
    createView(db,
               {kIdentityColumns, QStringLiteral("s.category AS category"),
                QStringLiteral("s.title AS title"),
                QStringLiteral("CASE WHEN r.ocrState = 'complete' THEN r.ocrText ELSE '' END AS ocrText"),
                kTagsColumn},
               kNotTrashed);
    createFullTextTable(db, kV4Columns);
    // trashedAt is watched so that trashing removes the document and restoring adds it again.
    createScreenshotTriggers(db, kV4Columns, QStringLiteral("title, activeRevisionID, tags, trashedAt"));
    // Stops open recognition jobs for the screenshot's revisions, edits included. Restoring does
    // not undo this here; setScreenshotTrashed queues the active revision again.
    db.execute(QStringLiteral("CREATE TRIGGER trash_jobs AFTER UPDATE OF trashedAt ON screenshots WHEN "
                              "new.trashedAt IS NOT NULL BEGIN "
                              "UPDATE ocr_jobs SET state = 'cancelled', token = NULL, leaseUntil = NULL "
                              "WHERE revisionID IN (SELECT id FROM revisions WHERE screenshotID = new.id) "
                              "AND state IN ('pending', 'leased'); "
                              "END;"));
    createRevisionTriggers(db, kV4Columns, QStringLiteral("ocrText, ocrState, screenshotID, id"));
    // The table has just been created and is empty, so it is filled without a delete first. The
    // triggers above act on later changes and do not pick up existing rows.
    db.execute(QStringLiteral("INSERT INTO screenshot_fts(rowid, title, ocrText, tags) "
                              "SELECT rowid, title, ocrText, coalesce(tags, '') FROM search_documents"));
}

void v5EditedRevisions(SqliteConnection& db)
{
    // A NULL parentRevisionID marks an original; importedOriginalPath relies on that to tell it
    // from an edit.
    db.execute(QStringLiteral("ALTER TABLE revisions ADD COLUMN parentRevisionID TEXT;"
                              "ALTER TABLE revisions ADD COLUMN editRecipe TEXT;"));
}

// Shared by v6 and v7, so a change here alters the view that both of them create.
QStringList v6ViewColumns()
{
    return {kIdentityColumns,
            QStringLiteral("s.category AS category"),
            QStringLiteral("s.mediaKind AS mediaKind"),
            QStringLiteral("s.title AS title"),
            kImageOcrText,
            kTagsColumn};
}

void v6Recordings(SqliteConnection& db)
{
    // Existing rows become images, so their indexed text stays the same and no rebuild is needed.
    // The triggers name the view and its columns, which remain, so replacing the view alone is
    // enough.
    db.execute(QStringLiteral("ALTER TABLE screenshots ADD COLUMN mediaKind TEXT NOT NULL DEFAULT 'image';"
                              "ALTER TABLE screenshots ADD COLUMN duration DOUBLE;"
                              "ALTER TABLE screenshots ADD COLUMN byteSize INTEGER;"
                              "ALTER TABLE screenshots ADD COLUMN systemAudio BOOLEAN NOT NULL DEFAULT 0;"
                              "ALTER TABLE screenshots ADD COLUMN microphone BOOLEAN NOT NULL DEFAULT 0;"
                              "ALTER TABLE screenshots ADD COLUMN interruption TEXT;"
                              "ALTER TABLE screenshots ADD COLUMN posterPath TEXT;"
                              "DROP VIEW search_documents;"));
    createView(db, v6ViewColumns(), kNotTrashed);
}

void v7AiAnalysis(SqliteConnection& db)
{
    // A revision has at most one row in ai_jobs but can have several in analyses. Unlike
    // ocr_job_switch, ai_revision_switch cancels the old revision's job without queueing one for
    // the new revision.
    db.execute(QStringLiteral(R"SQL(
ALTER TABLE revisions ADD COLUMN aiSummary TEXT NOT NULL DEFAULT '';
ALTER TABLE revisions ADD COLUMN aiJSON TEXT;
ALTER TABLE revisions ADD COLUMN aiProvider TEXT;
ALTER TABLE revisions ADD COLUMN aiModel TEXT;
ALTER TABLE revisions ADD COLUMN aiDate DOUBLE;
CREATE TABLE ai_jobs (
    revisionID TEXT PRIMARY KEY NOT NULL REFERENCES revisions(id) ON DELETE CASCADE,
    connectionID TEXT NOT NULL,
    token TEXT NOT NULL,
    state TEXT NOT NULL,
    createdAt DOUBLE NOT NULL,
    leaseUntil DOUBLE,
    error TEXT
);
CREATE TABLE analyses (
    id TEXT PRIMARY KEY NOT NULL,
    revisionID TEXT NOT NULL REFERENCES revisions(id) ON DELETE CASCADE,
    connectionID TEXT NOT NULL,
    resultJSON TEXT NOT NULL,
    provider TEXT NOT NULL,
    model TEXT NOT NULL,
    completedAt DOUBLE NOT NULL
);
CREATE TRIGGER ai_revision_switch AFTER UPDATE OF activeRevisionID ON screenshots BEGIN
    UPDATE ai_jobs SET state = 'cancelled' WHERE revisionID = old.activeRevisionID AND state IN ('pending', 'running');
END;
CREATE TRIGGER ai_trash AFTER UPDATE OF trashedAt ON screenshots WHEN new.trashedAt IS NOT NULL BEGIN
    UPDATE ai_jobs SET state = 'cancelled'
        WHERE revisionID IN (SELECT id FROM revisions WHERE screenshotID = new.id) AND state IN ('pending', 'running');
END;
)SQL"));
    // An fts5 table cannot gain a column, so the table is made anew, together with what feeds it.
    dropSearchObjects(db);
    QStringList columns = v6ViewColumns();
    columns.append(
        QStringLiteral("CASE WHEN s.mediaKind = 'image' THEN r.aiSummary ELSE '' END AS aiSummary"));
    createView(db, columns, kNotTrashed);
    createFullTextTable(db, kV7Columns);
    createScreenshotTriggers(db, kV7Columns, QStringLiteral("title, activeRevisionID, tags, trashedAt"));
    createRevisionTriggers(db, kV7Columns, QStringLiteral("ocrText, ocrState, screenshotID, id, aiSummary"));
    // At this point revisions has aiSummary and screenshots has no sourceApps yet, so the rebuild
    // picks kV7Columns.
    LibraryMigrations::rebuildFTSIndex(db);
}

void webpageSource(SqliteConnection& db)
{
    // sourceURL is not in the view, so search is left alone. v9 reads this column, so this step
    // has to run before it.
    db.execute(QStringLiteral("ALTER TABLE screenshots ADD COLUMN sourceURL TEXT"));
}

void v8LargeLibrary(SqliteConnection& db)
{
    // screenshots_recent has the newest-first order with ties by id that the image lists ask for.
    // revisions_owner finds a screenshot's revisions without a scan, which the cascading delete
    // also needs.
    db.execute(QStringLiteral(R"SQL(
CREATE INDEX screenshots_recent ON screenshots(createdAt DESC, id);
CREATE INDEX revisions_owner ON revisions(screenshotID);
CREATE INDEX ai_jobs_ready ON ai_jobs(connectionID, state, createdAt);
CREATE TABLE library_state(key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);
CREATE TABLE pending_file_deletions(path TEXT PRIMARY KEY NOT NULL);
CREATE TABLE deleted_records(id TEXT NOT NULL, kind TEXT NOT NULL, PRIMARY KEY(id, kind));
)SQL"));
}

// Columns of the view from the capture-source generation on; the two AI expressions vary.
QStringList sourceViewColumns(const QString& sourceApps, const QString& aiSummary, bool withNotes)
{
    QStringList columns{kIdentityColumns,
                        QStringLiteral("s.category AS category"),
                        QStringLiteral("s.mediaKind AS mediaKind"),
                        QStringLiteral("s.captureSource AS captureSource"),
                        sourceApps,
                        QStringLiteral("s.title AS title")};
    // Added on request so that the views of v9 and v10 keep their SQL. The view's order need not
    // follow the full-text table's, because refills name their columns.
    if (withNotes)
        columns.append(QStringLiteral("s.notes AS notes"));
    columns << kImageOcrText << kTagsColumn << aiSummary;
    return columns;
}

void v9CaptureSource(SqliteConnection& db)
{
    db.execute(QStringLiteral("ALTER TABLE screenshots ADD COLUMN captureSource TEXT;"
                              "ALTER TABLE screenshots ADD COLUMN sourceApps TEXT NOT NULL DEFAULT ''"));
    const CaptureSource& webpage = CaptureSource::chromeWebpage();
    // Screenshots with a web address get the webpage source; the others keep a NULL captureSource
    // and empty sourceApps. The search triggers in place here do not watch these columns, so the
    // rebuild at the end brings the new text into the index.
    db.run(QStringLiteral(
               "UPDATE screenshots SET captureSource = ?, sourceApps = ? WHERE sourceURL IS NOT NULL"),
           QString::fromUtf8(webpage.toJsonText()), webpage.searchText());
    dropSearchObjects(db);
    createView(
        db,
        sourceViewColumns(
            QStringLiteral("s.sourceApps AS sourceApps"),
            QStringLiteral("CASE WHEN s.mediaKind = 'image' THEN r.aiSummary ELSE '' END AS aiSummary"),
            false),
        kNotTrashed);
    createFullTextTable(db, kV9Columns);
    createScreenshotTriggers(
        db, kV9Columns,
        QStringLiteral("title, activeRevisionID, tags, trashedAt, captureSource, sourceApps"));
    createRevisionTriggers(db, kV9Columns, QStringLiteral("ocrText, ocrState, screenshotID, id, aiSummary"));
    LibraryMigrations::rebuildFTSIndex(db);
}

void v10AiMetadataSearch(SqliteConnection& db)
{
    // The full-text columns stay those of v9, so the table and the other five triggers remain;
    // what changes is the text the view yields for aiSummary and sourceApps.
    db.execute(QStringLiteral("DROP VIEW search_documents;"));
    createView(db, sourceViewColumns(kAiSourceApps, kImageAiSearchText, false), kNotTrashed);
    // SQLite cannot alter a trigger, so it is dropped and made again, now watching aiJSON too,
    // which the view reads from here on.
    db.execute(QStringLiteral("DROP TRIGGER search_revision_update;"));
    createRevisionUpdateTrigger(db, kV9Columns,
                                QStringLiteral("ocrText, ocrState, screenshotID, id, aiSummary, aiJSON"));
    LibraryMigrations::rebuildFTSIndex(db);
}

void v11ScreenshotNotes(SqliteConnection& db)
{
    // Must come before the rebuild as well as the view: rebuildFTSIndex recognises this generation
    // by the notes column.
    db.execute(QStringLiteral("ALTER TABLE screenshots ADD COLUMN notes TEXT NOT NULL DEFAULT ''"));
    dropSearchObjects(db);
    createView(db, sourceViewColumns(kAiSourceApps, kImageAiSearchText, true), kNotTrashed);
    createFullTextTable(db, kFinalColumns);
    createScreenshotTriggers(
        db, kFinalColumns,
        QStringLiteral("title, activeRevisionID, tags, trashedAt, captureSource, sourceApps, notes"));
    createRevisionTriggers(db, kFinalColumns,
                           QStringLiteral("ocrText, ocrState, screenshotID, id, aiSummary, aiJSON"));
    LibraryMigrations::rebuildFTSIndex(db);
}

} // namespace

bool LibraryMigrations::hasColumn(SqliteConnection& db, const QString& table, const QString& column)
{
    return db.scalarInt64(QStringLiteral("SELECT count(*) FROM pragma_table_info(?) WHERE name = ?"), table,
                          column)
               .value_or(0) > 0;
}

// The identifiers are recorded in the databases and looked up again by LibrarySchemaCheck, so
// renaming one makes existing backups unknown. New steps go at the end, since later ones build on
// earlier ones: v9 reads the column that webpage-source adds.
std::vector<Migration> LibraryMigrations::all()
{
    return {
        {QStringLiteral("v1-durable-library"), v1DurableLibrary},
        {QStringLiteral("v2-library-search"), v2LibrarySearch},
        {QStringLiteral("v3-ocr-jobs"), v3OcrJobs},
        {QStringLiteral("v4-library-management"), v4LibraryManagement},
        {QStringLiteral("v5-edited-revisions"), v5EditedRevisions},
        {QStringLiteral("v6-recordings"), v6Recordings},
        {QStringLiteral("v7-ai-analysis"), v7AiAnalysis},
        {QStringLiteral("webpage-source"), webpageSource},
        {QStringLiteral("v8-large-library"), v8LargeLibrary},
        {QStringLiteral("v9-capture-source"), v9CaptureSource},
        {QStringLiteral("v10-ai-metadata-search"), v10AiMetadataSearch},
        {QStringLiteral("v11-screenshot-notes"), v11ScreenshotNotes},
    };
}

void LibraryMigrations::rebuildFTSIndex(SqliteConnection& db)
{
    db.execute(QStringLiteral("DELETE FROM screenshot_fts"));
    // The newest generation is tested first because a newer schema still has the older columns. A
    // database with notes also has tags, so testing tags first would pick kV4Columns and leave
    // three columns unfilled.
    Columns columns;
    if (hasColumn(db, QStringLiteral("screenshots"), QStringLiteral("notes")))
        columns = kFinalColumns;
    else if (hasColumn(db, QStringLiteral("screenshots"), QStringLiteral("sourceApps")))
        columns = kV9Columns;
    else if (hasColumn(db, QStringLiteral("revisions"), QStringLiteral("aiSummary")))
        columns = kV7Columns;
    else if (hasColumn(db, QStringLiteral("screenshots"), QStringLiteral("tags")))
        columns = kV4Columns;
    else
        columns = kV2Columns;
    // The chosen columns must exist in both the view and the full-text table, so a migration calls
    // this after recreating them.
    db.execute(QStringLiteral("INSERT INTO screenshot_fts(%1) SELECT %2 FROM search_documents")
                   .arg(insertColumns(columns), selectColumns(columns)));
}

} // namespace tessary
