/*
 * Checks how the model gathers changes to its items and when it publishes them. Imports and noted
 * changes wait out a delay and then appear together in one itemsChanged, while a saved capture
 * appears at once. Time is the fixture's clock, so a batch stays open until a test ends the pause
 * or advances the clock. The results still arrive a little later, which is why the tests wait on
 * the published count before they read the items.
 */
#include "app/model/LibraryModelFixture.h"

#include "support/QtPrinting.h"
#include "support/TestValues.h"

#include <chrono>
#include <vector>

using namespace tessary;
using namespace tessary::test;
using namespace std::chrono_literals;

namespace {

class LibraryModelBatchingTest : public LibraryModelFixture {
protected:
    // The list reads third, second, first, as the newest comes first. The counter is connected
    // after start, so loading the library does not count as a publication.
    void SetUp() override
    {
        first = addCapture(kStart + -3 * kDay, QStringLiteral("First"));
        second = addCapture(kStart + -2 * kDay, QStringLiteral("Second"));
        third = addCapture(kStart + -kDay, QStringLiteral("Third"));
        markRecognised();
        model = makeModel();
        start(*model);
        model->ocrQueue().stop();
        ASSERT_EQ(model->items().size(), 3);
        QObject::connect(&model->catalog(), &LibraryCatalog::itemsChanged, [this] { ++published; });
    }

    StoredImage first, second, third;
    std::unique_ptr<LibraryModel> model;
    int published = 0;
};

} // namespace

TEST_F(LibraryModelBatchingTest, ABurstOfImportsIsPublishedOnce)
{
    QList<StoredImage> imported;
    // Offsets run from -3000 for i = 0 to -60 for i = 49. They arrive oldest first, the reverse of
    // the list's order, so the batch has to be sorted in.
    for (int i = 0; i < 50; ++i)
        imported.append(addCapture(kStart + double(i * 60 - 50 * 60)));
    for (const StoredImage& image : imported)
        model->imports().enqueueImportedItem(image);
    // Delivered twice, or already in the list: still one entry, the present one kept.
    model->imports().enqueueImportedItem(imported[7]);
    StoredImage renamed = second;
    renamed.title = QStringLiteral("Changed elsewhere");
    model->imports().enqueueImportedItem(renamed);
    EXPECT_EQ(published, 0);

    endPause(LibraryImports::kImportBatchDelay, 1);
    ASSERT_TRUE(waitUntil([&] { return published > 0; }));
    EXPECT_EQ(published, 1);
    // Three from the set-up and fifty imported. The repeated import and the changed copy of second
    // add no entry.
    EXPECT_EQ(model->items().size(), 53);
    EXPECT_TRUE(std::is_sorted(model->items().begin(), model->items().end(), &LibraryItem::libraryOrder));
    EXPECT_EQ(model->item(second.id)->title, "Second");

    // The next import opens a new batch.
    model->imports().enqueueImportedItem(addCapture(kStart));
    // Pauses are counted from the start of the test, so the new batch's pause is the second.
    endPause(LibraryImports::kImportBatchDelay, 2);
    ASSERT_TRUE(waitUntil([&] { return published == 2; }));
    EXPECT_EQ(model->items().size(), 54);
}

TEST_F(LibraryModelBatchingTest, ASavedCaptureGoesAheadOfItsDateAndOnlyOnce)
{
    // Given exactly the date of second, so that the date alone cannot settle which of the two
    // comes first. The new capture has to win.
    StoredImage sameDate =
        seed().saveImage(pngOf(3, 3), QStringLiteral("png"), second.createdAt, std::nullopt);
    const qint64 navigation = model->catalog().navigationGeneration();
    model->insertSavedItem(sameDate);
    EXPECT_EQ(published, 1);
    EXPECT_EQ(idsOf(model->items()), (QStringList{third.id, sameDate.id, second.id, first.id}));
    // The viewer may move to it, and hears so.
    EXPECT_TRUE(model->catalog().isNavigable(sameDate.id));
    EXPECT_EQ(model->catalog().navigationGeneration(), navigation + 1);
    // The index by id must follow the insert: second moves from 1 to 2 and first from 2 to 3, and
    // a stale index would return a neighbour.
    for (const QString& id : idsOf(model->items()))
        EXPECT_EQ(model->items().at(model->catalog().itemIndex(id)).id, id);

    sameDate.title = QStringLiteral("Other");
    // The id is already present, so the call is ignored: nothing is published, and the title
    // brought along is not taken over.
    model->insertSavedItem(sameDate);
    EXPECT_EQ(published, 1);
    EXPECT_NE(model->item(sameDate.id)->title, "Other");
    EXPECT_EQ(model->catalog().navigationGeneration(), navigation + 1);
}

TEST_F(LibraryModelBatchingTest, BackgroundChangesAreReadTogetherAfterAPause)
{
    // Written to the store behind the model's back. The model keeps its old titles until it is
    // told to read the captures again.
    seed().updateMetadata(first.id, QStringLiteral("First, recognised"), false, std::nullopt, std::nullopt,
                          std::nullopt);
    seed().updateMetadata(third.id, QStringLiteral("Third, recognised"), false, std::nullopt, std::nullopt,
                          std::nullopt);
    // A capture deleted for good meanwhile keeps its entry.
    seed().setTrashed(second.id, true);
    seed().purgeTrash(second.id);

    model->noteItemChanged(first.id);
    model->noteItemChanged(second.id);
    model->noteItemChanged(third.id);
    // Three notes share a single pause, so ending the first one is enough for all of them.
    endPause(LibraryModel::kChangeBatchDelay, 1);
    ASSERT_TRUE(waitUntil([&] { return published > 0; }));
    EXPECT_EQ(published, 1);
    EXPECT_EQ(model->item(first.id)->title, "First, recognised");
    EXPECT_EQ(model->item(third.id)->title, "Third, recognised");
    EXPECT_EQ(model->item(second.id)->title, "Second");
    EXPECT_EQ(model->items().size(), 3);
}

TEST_F(LibraryModelBatchingTest, ABatchRunsOnceItsDelayAfterItsFirstChange)
{
    seed().updateMetadata(first.id, QStringLiteral("First, recognised"), false, std::nullopt, std::nullopt,
                          std::nullopt);
    seed().updateMetadata(third.id, QStringLiteral("Third, recognised"), false, std::nullopt, std::nullopt,
                          std::nullopt);

    // This first note starts the delay of 150ms. After 100ms there are 50ms left, and the second
    // note leaves that unchanged; 49ms more leave 1ms, and the last step ends the batch. Had the
    // second note restarted the delay, 150ms would be pending instead of 50ms.
    model->noteItemChanged(first.id);
    clock.advance(100ms);
    // A later change joins the batch without moving its end.
    model->noteItemChanged(third.id);
    EXPECT_EQ(pendingDelays(), std::vector<std::chrono::nanoseconds>{50ms});
    clock.advance(49ms);
    EXPECT_EQ(pendingDelays(), std::vector<std::chrono::nanoseconds>{1ms}) << "ran early";
    clock.advance(1ms);
    EXPECT_TRUE(pendingDelays().empty());
    ASSERT_TRUE(waitUntil([&] { return published > 0; }));
    EXPECT_EQ(published, 1);
    EXPECT_EQ(model->item(first.id)->title, "First, recognised");
    EXPECT_EQ(model->item(third.id)->title, "Third, recognised");
}

// Each delay is a timer of the clock, not a waiting thread: the clock holds exactly one per kind of change.
TEST_F(LibraryModelBatchingTest, PendingDelaysAreClockTimersAndEndWithTheModel)
{
    // Twenty rounds of four kinds of change, yet four timers: a later change of a kind joins or
    // replaces the pending delay and adds none.
    for (int i = 0; i < 20; ++i) {
        model->noteItemChanged(first.id);
        model->imports().enqueueImportedItem(second);
        model->query().setQuery(QStringLiteral("burst %1").arg(i));
        model->updateItem(*model->item(third.id),
                          [&](LibraryItem& item) { item.title = QStringLiteral("Edit %1").arg(i); });
    }
    // One delay each for the changes, the imports, the details and the search.
    EXPECT_EQ(pendingDelays(), (std::vector<std::chrono::nanoseconds>{100ms, 100ms, 150ms, 150ms}));

    model.reset();
    EXPECT_TRUE(clock.pendingTimers().empty());
    // Well past the longest delay of 150ms, so a timer that had outlived the model would have run
    // by now and a search would have been counted.
    clock.advance(1s);
    EXPECT_EQ(searches.load(), 0);
}

TEST_F(LibraryModelBatchingTest, AFailedReloadChangesNoEntry)
{
    seed().updateMetadata(first.id, QStringLiteral("Not shown"), false, std::nullopt, std::nullopt,
                          std::nullopt);
    // Reading a capture fails once a column it reads is gone.
    execute(QStringLiteral("ALTER TABLE revisions RENAME COLUMN aiModel TO aiModelGone"));
    bool done = false;
    // The store already holds a new title for first, yet the failed read must leave the entry as
    // it was and publish nothing, with the error as the only trace.
    model->reloadItems({first.id, second.id, third.id}, [&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_TRUE(model->feedback().error());
    EXPECT_FALSE(model->feedback().error()->isEmpty());
    EXPECT_EQ(published, 0);
    EXPECT_EQ(model->item(first.id)->title, "First");
}

// A full reload takes the store as the truth, so a purged capture loses its entry. A batch of
// noted changes, by contrast, keeps it.
TEST_F(LibraryModelBatchingTest, ReloadingEverythingDropsDeletedCapturesAndKeepsSamples)
{
    model->preferences().setShowSamples(true);
    seed().setTrashed(first.id, true);
    seed().purgeTrash(first.id);
    seed().setTrashed(second.id, true);

    bool done = false;
    model->reloadAllItems([&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // Two captures left in the store and six samples, which follow the captures at places 2 to 7.
    ASSERT_EQ(model->items().size(), 8);
    EXPECT_FALSE(model->item(first.id).has_value());
    EXPECT_TRUE(model->item(second.id)->trashedAt);
    EXPECT_EQ(model->items()[0].id, third.id);
    EXPECT_EQ(model->items()[1].id, second.id);
    for (qsizetype i = 2; i < 8; ++i)
        EXPECT_TRUE(model->items()[i].isFixture());
    // A trashed capture keeps its entry in the items, but the viewer may no longer move to it.
    EXPECT_FALSE(model->catalog().isNavigable(second.id));
    EXPECT_TRUE(model->catalog().isNavigable(third.id));
}

TEST_F(LibraryModelBatchingTest, RetryingTextRecognitionQueuesItAgain)
{
    // The failure is set in both the job and the revision, and the reload then brings it into the
    // model's entry.
    execute(QStringLiteral("UPDATE ocr_jobs SET state = 'failed'"));
    execute(QStringLiteral("UPDATE revisions SET ocrState = 'failed', ocrError = 'unreadable'"));
    model->reloadItems({first.id});
    ASSERT_TRUE(waitUntil([&] { return model->item(first.id)->ocrStatus.startsWith("Local OCR failed"); }));

    model->actions().retryOCR(*model->item(first.id));
    // The retry is registered as an operation before retryOCR returns, so a quit requested right
    // after it is refused with this message.
    EXPECT_EQ(activity.requestQuit(), "Wait for the library operation to finish.");
    ASSERT_TRUE(waitUntil([&] { return model->item(first.id)->ocrStatus == "Local OCR queued"; }));
    ASSERT_TRUE(waitUntil([&] { return activity.operations().isEmpty(); }));

    // While quitting nothing is retried.
    model->reloadItems({second.id});
    // With the operations finished the quit is accepted, shown by the missing message. From here
    // on a retry must not start an operation.
    ASSERT_EQ(activity.requestQuit(), std::nullopt);
    model->actions().retryOCR(*model->item(second.id));
    EXPECT_TRUE(activity.operations().isEmpty());
}
