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

#include <gtest/gtest.h>

#include <functional>

using namespace tessary;

namespace {

const Timestamp kMay2024 = Timestamp::fromUnixSeconds(1715000000);

class ImageStoreSearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int n = 0; n < 4; ++n) {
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
        const QList<LibrarySearchResult> scanned = store.prepare().database().read(
            [&](SqliteConnection& c) { return runLibrarySearch(request, c); });
        EXPECT_EQ(found, scanned) << query.toStdString();
        QStringList result;
        for (const LibrarySearchResult& hit : found)
            result.append(hit.id());
        return result;
    }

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
    QString added;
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
             ASSERT_TRUE(
                 store.recordOCRResult(items[2].id, items[2].revisionID, "narwhal tusk", std::nullopt));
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
        EXPECT_EQ(ids(c.query), expected);
        for (const LibrarySearchSort sort : {LibrarySearchSort::newest, LibrarySearchSort::relevance})
            EXPECT_EQ(ids(c.word, sort), expected) << c.word.toStdString();
    }
}
