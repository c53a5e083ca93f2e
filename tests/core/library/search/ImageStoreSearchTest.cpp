/*
 * Checks that ImageStore::search, which may answer from folded texts, gives the same results as
 * runLibrarySearch run directly on the same data. The fixture searches once to have the library
 * folded, then makes one kind of write after another and searches after each. The background tests
 * fill a library of 3000 captures, take reference answers from a separate store on the same
 * folder, and search while the fold runs and after it. They also destroy stores just after a fold
 * was started, and hold the database writer to show that searches don't wait for the fold.
 */
#include "core/library/IngestManifest.h"
#include "core/library/OCRJob.h"
#include "core/library/StoredImage.h"
#include "core/library/database/ScreenshotRepository.h"
#include "core/library/search/LibrarySearch.h"
#include "core/library/search/LibrarySearchRequest.h"
#include "core/library/search/LibrarySearchResult.h"
#include "core/library/store/ImageIngest.h"
#include "core/library/store/ImageStore.h"
#include "platform/sqlite/SqliteConnectionPool.h"
#include "support/ImageStoreTestFiles.h"
#include "support/QtPrinting.h"
#include "support/TemporaryFolder.h"
#include "support/TestValues.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <random>
#include <thread>

using namespace tessary;
using test::kMay2024;

namespace {

// Starts from four captures and a search already made, so the writes in the test come after the
// texts were folded. A store that didn't carry such a write into its folded texts would answer
// from stale ones.
class ImageStoreSearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int n = 0; n < 4; ++n) {
            // The captures are one second apart, so no two share a date and newest first has one
            // possible order.
            items.push_back(store.ingestImage(
                ImageIngest{.data = test::pngOf(8 + n, 8),
                            .fileExtension = "png",
                            .capturedAt = Timestamp::fromUnixSeconds(kMay2024.unixSeconds + n),
                            .title = QStringLiteral("Capture number %1").arg(n)}));
        }
        // The first search for text the index cannot match folds the library.
        EXPECT_EQ(ids("umber").size(), 4);
    }

    // Ids found by the store, checked against the search without the folded texts on the same data.
    QStringList ids(const QString& query, LibrarySearchSort sort = LibrarySearchSort::newest)
    {
        const LibrarySearchRequest request{.query = query, .limit = 10, .sort = sort};
        const QList<LibrarySearchResult> found = store.search(request);
        // The reference goes through the same store's database, so both searches see the same
        // committed writes.
        const QList<LibrarySearchResult> scanned = store.prepare().database().read(
            [&](SqliteConnection& c) { return runLibrarySearch(request, c); });
        // Whole results are compared, not just ids, and their order counts too. Each call of ids
        // is therefore a check of its own, even where the caller looks only at the list it
        // returns.
        EXPECT_EQ(found, scanned) << query.toStdString();
        QStringList result;
        for (const LibrarySearchResult& hit : found)
            result.append(hit.id());
        return result;
    }

    // Declared before the store, because members are destroyed in reverse order: the store must be
    // gone before its folder is.
    test::TemporaryFolder folder;
    ImageStore store{folder.file("Library")};
    std::vector<StoredImage> items;
};

} // namespace

TEST_F(ImageStoreSearchTest, EveryWriteIsFoundByTheNextSearch)
{
    struct Case {
        const char* name;
        std::function<void()> write;
        QString query; // inside a word, which the full-text index cannot match
        QString word;  // the whole word, which it ranks
        QStringList expected;
    };
    // The id of the new capture is known only once the ingest case has run, but the table with the
    // expected ids is built before any write. The loop below reads it from here instead.
    QString added;
    // The order matters, as each case works on what the earlier ones left. Trash and restore need
    // the narwhal text stored just before them, and the quokka that "title gone" makes disappear
    // was put into the notes by the metadata case.
    const Case cases[] = {
        {"ingest",
         [&] {
             added = store
                         .ingestImage(ImageIngest{.data = test::pngOf(20, 20),
                                                  .fileExtension = "png",
                                                  .capturedAt = kMay2024,
                                                  .title = QStringLiteral("Zebrafish tank")})
                         .id;
         },
         "ebrafi",
         "Zebrafish",
         {}},
        {"metadata",
         [&] {
             store.updateMetadata(items[1].id, "Renamed", false, std::nullopt, std::nullopt,
                                  QStringLiteral("a quokka in the notes"));
         },
         "uokk",
         "quokka",
         {items[1].id}},
        {"recognised text",
         [&] {
             // A failed ASSERT returns from this lambda only, so the searches for this case still
             // run and report as well.
             ASSERT_TRUE(store.recordOCRResult(items[2].id, items[2].revisionID.text(), "narwhal tusk",
                                               std::nullopt));
         },
         "arwha",
         "narwhal",
         {items[2].id}},
        {"trash", [&] { store.setTrashed(items[2].id, true); }, "arwha", "narwhal", {}},
        {"restore", [&] { store.setTrashed(items[2].id, false); }, "arwha", "narwhal", {items[2].id}},
        {"title gone",
         [&] { store.updateMetadata(items[1].id, "Plain", false, std::nullopt, std::nullopt, QString()); },
         "uokk",
         "quokka",
         {}},
        {"revision switch",
         [&] {
             // An edit becomes the active revision in one transaction, as the edit commit does.
             store.prepare().database().write([&](SqliteConnection& c) {
                 // This write passes through no method of ImageStore that could note the change. A
                 // store that refreshed its folded texts only in its own writing methods would
                 // miss axolotl here.
                 c.run(
                     "INSERT INTO revisions(id, screenshotID, relativePath, sha256, width, height, ocrState, "
                     "ocrText) VALUES ('EDIT-1', ?, 'Originals/edit.png', 'digest', 8, 8, 'complete', "
                     "'axolotl pond')",
                     items[3].id);
                 c.run("UPDATE screenshots SET activeRevisionID = 'EDIT-1' WHERE id = ?", items[3].id);
             });
         },
         "xolot",
         "axolotl",
         {items[3].id}},
        {"recognition queue",
         [&] {
             // Leases jobs until none is left. The first capture gets the pangolin text and each
             // other job an empty one, so the word must be found on that capture alone.
             while (std::optional<OCRJob> job = store.leaseNextOCRJob(kMay2024)) {
                 store.completeOCRJob(*job, job->screenshotID == items[0].id ? "pangolin scales" : "",
                                      kMay2024);
             }
         },
         "angoli",
         "pangolin",
         {items[0].id}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.write();
        const QStringList expected =
            QString(c.name) == QLatin1String("ingest") ? QStringList{added} : c.expected;
        // The partial query must be answered by looking inside words, the whole word by the index,
        // and the latter both by date and by rank. An expected empty list shows that neither way
        // still knows the old text.
        EXPECT_EQ(ids(c.query), expected);
        for (const LibrarySearchSort sort : {LibrarySearchSort::newest, LibrarySearchSort::relevance})
            EXPECT_EQ(ids(c.word, sort), expected) << c.word.toStdString();
    }
}

namespace {

// A library of many captures written straight into the database, each with a few words of recognised
// text, some of them accented, so that folding it takes a while.
void fillLibrary(ImageStore& store, int captures)
{
    const QStringList words{"harbour", "lantern", "café", "Straße", "meridian", "quartz",
                            "ÉTOILE",  "ledger",  "oak",  "vessel", "naïve",    "tundra"};
    // A fixed seed gives the same texts in each run, so a failure can be repeated.
    std::mt19937 random(11);
    store.prepare().database().write([&](SqliteConnection& c) {
        for (int n = 0; n < captures; ++n) {
            // Ids are the number padded to 12 digits, so they sort as the numbers do, and a test
            // can write out the id of a given capture, such as the one ending in 10 that is
            // renamed later.
            IngestManifest manifest;
            manifest.id = QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
            manifest.revisionID =
                QStringLiteral("10000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
            manifest.relativePath =
                QStringLiteral("Originals/2024/05/") + manifest.id + QStringLiteral(".png");
            manifest.sha256 = QString(64, QLatin1Char('0'));
            manifest.width = 8;
            manifest.height = 8;
            // Many captures share a date, so the order falls back to their ids.
            manifest.createdAt = Timestamp::fromUnixSeconds(kMay2024.unixSeconds + n / 3);
            manifest.title = QStringLiteral("Capture %1").arg(n);
            ScreenshotRepository::insertIngestedImage(c, manifest);
            QStringList text;
            for (int w = 0; w < 40; ++w) {
                // One draw decides both things: its last digit whether a listed word is used, the
                // rest which one. 1230 gives words[123 % 12], the fourth word, Straße, while 1234
                // gives tok123. With 40 draws a capture gets about four listed words.
                const unsigned draw = unsigned(random());
                text.append(draw % 10 == 0 ? words[qsizetype(draw / 10 % words.size())]
                                           : QStringLiteral("tok%1").arg(draw / 10 % 1000));
            }
            ScreenshotRepository::writeOCRResult(c, text.join(QLatin1Char(' ')), std::nullopt, manifest.id,
                                                 manifest.revisionID);
        }
    });
}

// The last request must stay the one without hits, since unfoldedAnswers expects each of the
// others to find something.
const QList<LibrarySearchRequest> kFoldRequests{
    {.query = "arbou", .limit = 50},                                          // inside a word: the scan
    {.query = "cafe", .limit = 50, .sort = LibrarySearchSort::oldest},        // accents folded away
    {.query = "oak ledg", .limit = 50},                                       // two terms, one partial
    {.query = "meridian", .limit = 50, .sort = LibrarySearchSort::relevance}, // ranked by the index
    {.query = "etoile", .limit = 100, .offset = 40},                          // a later page
    {.query = "zzzq", .limit = 50},                                           // nothing
};

// Answers come in the order of kFoldRequests, as in unfoldedAnswers, so the two lists can be
// compared as wholes.
QList<QList<LibrarySearchResult>> foldedAnswers(ImageStore& store)
{
    QList<QList<LibrarySearchResult>> found;
    for (const LibrarySearchRequest& request : kFoldRequests)
        found.append(store.search(request));
    return found;
}

// The library at root searched without the folded texts.
QList<QList<LibrarySearchResult>> unfoldedAnswers(const QString& root)
{
    // This store only lends its database. Its own search is not called, so the reference can't
    // come from folded texts.
    ImageStore reference(root);
    QList<QList<LibrarySearchResult>> expected;
    for (const LibrarySearchRequest& request : kFoldRequests)
        expected.append(reference.prepare().database().read(
            [&](SqliteConnection& c) { return runLibrarySearch(request, c); }));
    // Two empty lists would agree and prove nothing, so each request must have hits here. The
    // bound i + 1 leaves out the last one, zzzq, which is meant to find nothing.
    for (qsizetype i = 0; i + 1 < expected.size(); ++i)
        EXPECT_FALSE(expected[i].isEmpty()) << kFoldRequests[i].query.toStdString();
    return expected;
}

} // namespace

TEST(ImageStoreBackgroundFoldTest, SearchesWhileTheTextsAreFoldedAnswerAsSearchesAfterwards)
{
    test::TemporaryFolder folder;
    {
        // The library is written by a store that is gone at the end of this block, so the store
        // under test opens texts it has not written itself.
        ImageStore filling(folder.file("Library"));
        fillLibrary(filling, 3000);
    }
    const QList<QList<LibrarySearchResult>> expected = unfoldedAnswers(folder.file("Library"));

    ImageStore store(folder.file("Library"));
    store.foldSearchTextInBackground();
    // Typed at once, while the fold is under way, then again once it is done.
    EXPECT_EQ(foldedAnswers(store), expected);
    // Asking for the fold a second time must not change an answer, whether or not the first has
    // ended.
    store.foldSearchTextInBackground();
    EXPECT_EQ(foldedAnswers(store), expected);

    // Written after the fold: the next search sees it.
    store.updateMetadata(QStringLiteral("00000000-0000-4000-8000-000000000010"), "Wombat", false,
                         std::nullopt, std::nullopt, std::nullopt);
    // A part of a word, so the full-text index can't supply this hit.
    const QList<LibrarySearchResult> wombat = store.search({.query = "omba", .limit = 10});
    ASSERT_EQ(wombat.size(), 1);
    EXPECT_EQ(wombat.constFirst().id(), QStringLiteral("00000000-0000-4000-8000-000000000010"));
}

TEST(ImageStoreBackgroundFoldTest, AStoreDestroyedWhileFoldingStopsTheFoldAndTheLibraryStaysSearchable)
{
    test::TemporaryFolder folder;
    {
        ImageStore filling(folder.file("Library"));
        fillLibrary(filling, 3000);
    }
    // Each store is destroyed right after its fold was started. How far the fold has come by then
    // is left to chance, so it is tried three times.
    for (int round = 0; round < 3; ++round) {
        ImageStore store(folder.file("Library"));
        store.foldSearchTextInBackground();
    }
    ImageStore store(folder.file("Library"));
    const qint64 harbours = store.prepare().database().read([](SqliteConnection& c) {
        // Counts without the search under test. LIKE counts a capture once however often the word
        // occurs, just as a search lists it once.
        SqliteStatement count =
            c.prepare(QStringLiteral("SELECT count(*) FROM search_documents WHERE ocrText LIKE '%harbour%'"));
        count.step();
        return count.int64(0);
    });
    ASSERT_GT(harbours, 0);
    // Of the words that fillLibrary writes, only harbour contains arbou, so hits and counted rows
    // must be equal in number. The limit lies above the 3000 captures and cuts nothing off.
    EXPECT_EQ(store.search({.query = "arbou", .limit = 5000}).size(), harbours);
}

TEST(ImageStoreBackgroundFoldTest, ASearchDoesNotWaitForTheFoldUnderWay)
{
    test::TemporaryFolder folder;
    {
        ImageStore filling(folder.file("Library"));
        fillLibrary(filling, 3000);
    }
    const QList<QList<LibrarySearchResult>> expected = unfoldedAnswers(folder.file("Library"));

    ImageStore store(folder.file("Library"));
    SqliteConnectionPool& database = store.prepare().database();
    // The writer is held until the searches have answered: the fold cannot fix its snapshot meanwhile.
    std::promise<void> searched;
    // The two promises put the threads in order. This one is set once the writer is taken, so the
    // fold can't start before that; the other lets the holder go when the answers are in.
    std::promise<void> writerHeld;
    std::atomic<bool> answeredWhileHeld = false;
    std::thread holder([&, done = searched.get_future()] {
        database.withWriter([&](SqliteConnection&) {
            writerHeld.set_value();
            // The wait ends after 20 seconds, so searches that do need the writer make the test
            // fail with a false flag instead of hanging forever.
            answeredWhileHeld = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        });
    });
    writerHeld.get_future().wait();
    store.foldSearchTextInBackground();
    const QList<QList<LibrarySearchResult>> besideFold = foldedAnswers(store);
    // This has to be asked before the writer is released. Until then the fold can't get its
    // snapshot and must still be under way, which shows that the answers above were given beside
    // it.
    EXPECT_TRUE(store.foldingSearchText());
    searched.set_value();
    holder.join();
    // Read after the join, when the holder has surely stored its result.
    EXPECT_TRUE(answeredWhileHeld.load());
    EXPECT_EQ(besideFold, expected);
    // Once folded, the same.
    EXPECT_EQ(foldedAnswers(store), expected);
}
