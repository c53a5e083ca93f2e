/*
 * Runs plain SQL against a migrated library database and checks what its triggers leave behind in
 * the full-text index and in the job tables. Tests insert a capture, then its revisions, change
 * single columns, and compare the index row as one joined string or the job states as a list. The
 * order of the inserts matters, because a capture enters the index only when the revision it names
 * as active exists. Nothing here calls indexing code directly; each effect has to come from the
 * database itself.
 */
#include "support/LibraryDatabaseFixture.h"

#include <gtest/gtest.h>

using namespace tessary;

namespace {

// kOriginal and kEdit are both revisions of kCapture; which of them is active is set by each test
// through addCapture.
const QString kCapture = QStringLiteral("A0000000-0000-0000-0000-000000000001");
const QString kOriginal = QStringLiteral("B0000000-0000-0000-0000-000000000001");
const QString kEdit = QStringLiteral("B0000000-0000-0000-0000-000000000002");

class SearchIndexTriggers : public ::testing::Test {
protected:
    void SetUp() override { library.open(); }

    // The full-text row of the capture as "title|ocrText|tags|aiSummary|sourceApps|notes", or "none".
    QString indexed()
    {
        // An index row shares its rowid with its screenshot. A row left over from a deleted
        // screenshot drops out of the join, so tests of deletion count screenshot_fts directly.
        // More than one row would show up joined by an ampersand.
        const QStringList rows = library.column(
            "SELECT f.title || '|' || f.ocrText || '|' || f.tags || '|' || f.aiSummary || '|' || "
            "f.sourceApps || '|' || "
            "f.notes FROM screenshot_fts f JOIN screenshots s ON s.rowid = f.rowid WHERE s.id = ?",
            kCapture);
        return rows.isEmpty() ? QStringLiteral("none") : rows.join(QStringLiteral(" & "));
    }

    // Rows changed by one statement, counting those its triggers changed.
    qint64 changesMadeBy(const QString& sql)
    {
        // total_changes() is a running count for one connection and includes changes made by
        // triggers, so both readings and the statement must use the same connection. A result of 1
        // means that only the row itself changed.
        return library.db().write([&](SqliteConnection& c) {
            const qint64 before = *c.scalarInt64(QStringLiteral("SELECT total_changes()"));
            c.run(sql);
            return *c.scalarInt64(QStringLiteral("SELECT total_changes()")) - before;
        });
    }

    void addJobs(const QString& revisionID, const QString& ocrState, const QString& aiState)
    {
        // The recognition job was already created by a trigger when the revision was added, so it
        // is only updated; the AI job has to be inserted. For a revision added as complete there
        // is no recognition job, and the update would change nothing.
        library.run("UPDATE ocr_jobs SET state = ? WHERE revisionID = ?", ocrState, revisionID);
        library.run("INSERT INTO ai_jobs(revisionID, connectionID, token, state, createdAt) VALUES (?, 'C', "
                    "'T', ?, 0)",
                    revisionID, aiState);
    }

    // ?1 is bound once and used in both halves. An empty list means the revision has no job of
    // either kind.
    QStringList jobStates(const QString& revisionID)
    {
        return library.column("SELECT 'ocr ' || state FROM ocr_jobs WHERE revisionID = ?1 UNION ALL "
                              "SELECT 'ai ' || state FROM ai_jobs WHERE revisionID = ?1",
                              revisionID);
    }

    test::LibraryDatabase library;
};

} // namespace

TEST_F(SearchIndexTriggers, CaptureIsIndexedOnceItsFirstRevisionExists)
{
    library.addCapture(kCapture, kOriginal, "Invoice");
    // The capture already names kOriginal as active, but that revision has no row yet.
    EXPECT_EQ(indexed(), "none");
    library.addRevision(kOriginal, kCapture);
    // The lone space is the sourceApps column: it joins the capture's applications and the one
    // found by AI with a space, and both are empty here.
    EXPECT_EQ(indexed(), "Invoice|||| |");
    EXPECT_EQ(jobStates(kOriginal), QStringList{"ocr pending"});

    library.run("UPDATE revisions SET ocrText = 'total due', ocrState = 'complete'");
    library.run("UPDATE screenshots SET tags = '[\"Work\",\"Café\"]', notes = 'pay friday'");
    EXPECT_EQ(indexed(), "Invoice|total due|Work Café|| |pay friday");
    // The search word has neither capital nor accent, so the match shows that the index folds
    // both.
    EXPECT_EQ(library.count("SELECT count(*) FROM screenshot_fts WHERE screenshot_fts MATCH 'cafe'"), 1);

    // Deleting the capture has to take its revisions and their jobs along, as well as the index
    // row.
    library.run("DELETE FROM screenshots");
    EXPECT_EQ(library.count("SELECT count(*) FROM screenshot_fts"), 0);
    EXPECT_EQ(library.count("SELECT count(*) FROM revisions"), 0);
    EXPECT_EQ(library.count("SELECT count(*) FROM ocr_jobs"), 0);
}

TEST_F(SearchIndexTriggers, RecognisedTextIsIndexedOnlyWhenComplete)
{
    library.addCapture(kCapture, kOriginal, "Shot");
    // The revision does hold text, but its state is failed, so the ocrText part stays empty.
    library.addRevision(kOriginal, kCapture, "failed", "partial words");
    EXPECT_EQ(indexed(), "Shot|||| |");
}

TEST_F(SearchIndexTriggers, TrashingRemovesTheRowAndCancelsRunningWorkRestoringBringsItBack)
{
    // kEdit is the active revision, so the checks on kOriginal show that trashing reaches the jobs
    // of inactive revisions too. Work that is complete keeps its state.
    library.addCapture(kCapture, kEdit, "Draft");
    library.addRevision(kOriginal, kCapture);
    library.addRevision(kEdit, kCapture);
    addJobs(kOriginal, "leased", "running");
    addJobs(kEdit, "pending", "complete");

    library.run("UPDATE screenshots SET trashedAt = 5000");
    EXPECT_EQ(indexed(), "none");
    EXPECT_EQ(jobStates(kOriginal), (QStringList{"ocr cancelled", "ai cancelled"}));
    EXPECT_EQ(jobStates(kEdit), (QStringList{"ocr cancelled", "ai complete"}));
    // A cancelled job must also lose its token and lease, or it would still look held by a worker.
    EXPECT_EQ(
        library.count("SELECT count(*) FROM ocr_jobs WHERE token IS NOT NULL OR leaseUntil IS NOT NULL"), 0);

    library.run("UPDATE screenshots SET trashedAt = NULL");
    EXPECT_EQ(indexed(), "Draft|||| |");
}

TEST_F(SearchIndexTriggers, OnlyIndexedColumnsReindex)
{
    library.addCapture(kCapture, kOriginal, "Chart");
    library.addRevision(kOriginal, kCapture, "complete", "q3 revenue");

    // Exactly one change means no trigger touched the index, which keeps frequent edits such as
    // marking a favorite cheap.
    EXPECT_EQ(changesMadeBy("UPDATE screenshots SET favorite = 1"), 1);
    EXPECT_EQ(changesMadeBy("UPDATE screenshots SET category = 'Chart', sourceURL = 'https://x.example'"), 1);
    // aiJSON feeds the index, so more than the one row must change; how many more is left open.
    EXPECT_GT(changesMadeBy("UPDATE revisions SET aiJSON = '{\"file_name\":\"q3.png\"}'"), 1);
    EXPECT_EQ(indexed(), "Chart|q3 revenue||q3.png| |");
}

TEST_F(SearchIndexTriggers, AiDescriptionPartsAreSearchable)
{
    library.addCapture(kCapture, kOriginal, "Receipt");
    library.addRevision(kOriginal, kCapture, "complete");

    struct Case {
        const char* aiJSON;
        const char* indexedAiText;
    };
    // Summary, file name, source address and entities are joined by single spaces even when a part
    // is empty, and the ends are trimmed. In the second case the two missing parts leave three
    // spaces before Alice. Tip is dropped with its null value.
    const Case cases[] = {
        {R"({"file_name":"cafe-receipt.png","source_url":"https://shop.example"})",
         "Lunch receipt cafe-receipt.png https://shop.example"},
        {R"({"entities":["Alice","Bob"],"metadata":[{"key":"Total","value":"12.50"},{"key":"Tip","value":null}]})",
         "Lunch receipt   Alice Bob Total 12.50"},
        {nullptr, "Lunch receipt"},
    };
    library.run("UPDATE revisions SET aiSummary = 'Lunch receipt'");
    for (const Case& c : cases) {
        library.run("UPDATE revisions SET aiJSON = ?",
                    c.aiJSON ? std::optional<QString>(c.aiJSON) : std::nullopt);
        EXPECT_EQ(library.column("SELECT aiSummary FROM screenshot_fts"), QStringList{c.indexedAiText})
            << (c.aiJSON ? c.aiJSON : "null");
    }
}

TEST_F(SearchIndexTriggers, VideoIsIndexedWithoutRecognisedOrAiTextButWithItsSourceApplications)
{
    library.addCapture(kCapture, kOriginal, "Demo recording");
    library.run("UPDATE screenshots SET mediaKind = 'video', sourceApps = 'Terminal org.example.Terminal'");
    library.addRevision(kOriginal, kCapture, "complete", "spoken words");
    // For a video the summary and the recognised text stay out of the index, but source_app is
    // still added after the capture's own applications.
    library.run("UPDATE revisions SET aiSummary = 'a screencast', aiJSON = '{\"source_app\":\"Browser\"}'");
    EXPECT_EQ(indexed(), "Demo recording||||Terminal org.example.Terminal Browser|");
}

TEST_F(SearchIndexTriggers, SwitchingTheActiveRevisionMovesTheJobs)
{
    library.addCapture(kCapture, kOriginal, "Shot");
    library.addRevision(kOriginal, kCapture);
    library.run("INSERT INTO ai_jobs(revisionID, connectionID, token, state, createdAt) VALUES (?, 'C', 'T', "
                "'pending', 0)",
                kOriginal);
    library.addRevision(kEdit, kCapture, "complete", "edited words");
    EXPECT_EQ(jobStates(kEdit), QStringList{}) << "a complete revision needs no recognition";

    // Making another revision active cancels the unfinished jobs of the one left behind.
    library.run("UPDATE screenshots SET activeRevisionID = ?", kEdit);
    EXPECT_EQ(jobStates(kOriginal), (QStringList{"ocr cancelled", "ai cancelled"}));
    EXPECT_EQ(jobStates(kEdit), QStringList{});
    EXPECT_EQ(indexed(), "Shot|edited words||| |");

    // Back to the queued original: its cancelled job is made pending again from scratch.
    library.run("UPDATE ocr_jobs SET attempt = 2, availableAt = 99 WHERE revisionID = ?", kOriginal);
    library.run("UPDATE screenshots SET activeRevisionID = ?", kOriginal);
    // availableAt holds a real number, which is why its zero reads as 0.0 while the attempt count
    // reads as 0.
    EXPECT_EQ(library.column(
                  "SELECT state || ' ' || attempt || ' ' || availableAt FROM ocr_jobs WHERE revisionID = ?",
                  kOriginal),
              QStringList{"pending 0 0.0"});
}

TEST_F(SearchIndexTriggers, EmptyTagListGivesNoTagsText)
{
    library.addCapture(kCapture, kOriginal, "Plain");
    library.addRevision(kOriginal, kCapture);
    // The missing tags are NULL in search_documents but an empty string in the index row.
    EXPECT_EQ(library.column("SELECT tags FROM search_documents"), QStringList{"<null>"});
    EXPECT_EQ(library.column("SELECT tags FROM screenshot_fts"), QStringList{""});
}
