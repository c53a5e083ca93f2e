/*
 * Moves captures to the Trash and back through a started library model, then checks both what the
 * model shows and what the store holds. Each test seeds the store and marks the captures
 * recognised before it makes and starts the model. A move or restore that has work to do returns
 * at once and finishes later. The tests follow it through the activity's running operations, which
 * are empty again once it has ended. Calls with nothing to do must add no operation.
 */
#include "app/model/LibraryModelFixture.h"

#include "support/QtPrinting.h"

#include <QTest>

using namespace tessary;
using namespace tessary::test;

namespace {

// Compared as a one-element list, so a second operation running beside the expected one fails the
// test too.
const QString kWaitText = QString(ApplicationActivity::libraryOperation);

class LibraryModelTrashTest : public LibraryModelFixture {
protected:
    // Made by each test after seeding, so that start() meets the captures and their Trash state
    // already in the store.
    std::unique_ptr<LibraryModel> model;

    // Reads the store directly, not the model's copy. The id must belong to a stored capture,
    // because the result is dereferenced unchecked.
    bool trashedInStore(const QString& id) { return seed().loadImage(id)->trashedAt.has_value(); }
};

} // namespace

TEST_F(LibraryModelTrashTest, MovesTheListedCapturesInOrderAfterThePendingDetailWrite)
{
    const StoredImage a = addCapture(kStart, QStringLiteral("a"));
    const StoredImage b = addCapture(kStart + -60.0, QStringLiteral("b"));
    const StoredImage c = addCapture(kStart + -120.0, QStringLiteral("c"));
    const StoredImage kept = addCapture(kStart + -180.0, QStringLiteral("kept"));
    const StoredImage earlier = addCapture(kStart + -240.0, QStringLiteral("earlier"));
    // Trashed before the model exists, so the later move finds it in the Trash already and must
    // not count it.
    seed().setTrashed(earlier.id, true);
    markRecognised();
    settings->setBool(LibraryPreferences::kShowSamplesKey, true);
    model = makeModel();
    start(*model);
    model->selection().setSelectedID(a.id);
    const QString sample = LibraryItem::samples().constFirst().id;

    // A title typed just before is stored before its capture moves.
    model->updateItem(*model->item(b.id), [](LibraryItem& item) { item.title = QStringLiteral("renamed"); });
    // Of the seven ids, the sample, the capture already trashed and the unknown id are skipped,
    // and the second a.id is not counted again. That leaves a, b and c, hence "Moved 3" below.
    model->cleanup().moveToTrash(
        {a.id, sample, earlier.id, b.id, QStringLiteral("NOT-A-CAPTURE"), c.id, a.id});
    // The move has been accepted but is held back by the pending title write: the operation is
    // listed while the capture is still untrashed.
    EXPECT_EQ(model->item(a.id)->trashedAt, std::nullopt);
    EXPECT_EQ(activity.operations().values(), QStringList{kWaitText});
    // Ending the writer's pause lets the new title reach the store, after which the move can go
    // on. Without this step the wait below would run out.
    endPause(DetailWrites::kMetadataWriteDelay, 1);
    ASSERT_TRUE(waitUntil([&] { return activity.operations().isEmpty(); }));

    EXPECT_EQ(model->feedback().status(), QStringLiteral("Moved 3 to Trash \u2022 restore from the sidebar"));
    EXPECT_EQ(model->feedback().error(), std::nullopt);
    for (const StoredImage& moved : {a, b, c}) {
        EXPECT_TRUE(trashedInStore(moved.id)) << moved.title.toStdString();
        EXPECT_TRUE(model->item(moved.id)->trashedAt.has_value()) << moved.title.toStdString();
    }
    EXPECT_FALSE(trashedInStore(kept.id));
    EXPECT_EQ(seed().loadImage(b.id)->title, QStringLiteral("renamed"));
    EXPECT_EQ(model->item(sample)->trashedAt, std::nullopt);
    // The selected capture left the list: the first one left is selected.
    const QStringList visible = idsOf(model->visibleItems());
    EXPECT_TRUE(visible.contains(kept.id));
    for (const StoredImage& moved : {a, b, c})
        EXPECT_FALSE(visible.contains(moved.id)) << moved.title.toStdString();
    // An ASSERT, because constFirst() on an empty list is undefined.
    ASSERT_FALSE(visible.isEmpty());
    EXPECT_EQ(model->selection().selectedID(), std::optional<QString>(visible.constFirst()));
    EXPECT_EQ(model->selection().selectedIDs(), QSet<QString>{visible.constFirst()});
}

TEST_F(LibraryModelTrashTest, NothingToMoveOrAQuitAcceptedDoesNothing)
{
    const StoredImage kept = addCapture(kStart, QStringLiteral("kept"));
    const StoredImage earlier = addCapture(kStart + -60.0, QStringLiteral("earlier"));
    seed().setTrashed(earlier.id, true);
    markRecognised();
    settings->setBool(LibraryPreferences::kShowSamplesKey, true);
    model = makeModel();
    start(*model);
    // A marker text: if either call below reported anything, it would be overwritten.
    model->feedback().setStatus(QStringLiteral("unchanged"));

    // Each id here is one the move skips: a sample, a capture already trashed and an unknown id.
    model->cleanup().moveToTrash(
        {LibraryItem::samples().constFirst().id, earlier.id, QStringLiteral("NOT-A-CAPTURE")});
    EXPECT_TRUE(activity.operations().isEmpty());

    // No value returned means that the quit was accepted. From here on even a capture that could
    // be moved stays where it is.
    ASSERT_EQ(activity.requestQuit(), std::nullopt);
    model->cleanup().moveToTrash({kept.id});
    EXPECT_TRUE(activity.operations().isEmpty());
    // There is no event to wait for when nothing should happen, so the loop runs for a fixed 100
    // ms to give wrongly started work time to show.
    QTest::qWait(100);
    EXPECT_EQ(model->feedback().status(), QStringLiteral("unchanged"));
    EXPECT_FALSE(trashedInStore(kept.id));
    EXPECT_EQ(model->item(kept.id)->trashedAt, std::nullopt);
}

TEST_F(LibraryModelTrashTest, RestoringTakesTrashedCapturesBackIntoTheListInTheirPlace)
{
    const StoredImage newest = addCapture(kStart, QStringLiteral("newest"));
    const StoredImage middle = addCapture(kStart + -60.0, QStringLiteral("middle"));
    const StoredImage oldest = addCapture(kStart + -120.0, QStringLiteral("oldest"));
    seed().setTrashed(middle.id, true);
    markRecognised();
    model = makeModel();
    start(*model);
    // The starting point: the trashed middle capture is hidden and the others stand newest first.
    // The check after the restore expects it between them again, not at an end.
    ASSERT_EQ(idsOf(model->visibleItems()), (QStringList{newest.id, oldest.id}));

    // Captures not in the Trash are left alone; the trashed one comes back.
    model->cleanup().setTrashed({newest.id, middle.id, QStringLiteral("NOT-A-CAPTURE")}, false);
    // Restoring counts as a library operation just as moving does, and it is likewise still
    // running when the call returns.
    EXPECT_EQ(activity.operations().values(), QStringList{kWaitText});
    ASSERT_TRUE(waitUntil([&] { return activity.operations().isEmpty(); }));

    EXPECT_EQ(model->feedback().status(), QStringLiteral("Restored to library"));
    EXPECT_EQ(model->feedback().error(), std::nullopt);
    EXPECT_FALSE(trashedInStore(middle.id));
    EXPECT_FALSE(trashedInStore(newest.id));
    EXPECT_EQ(model->item(middle.id)->trashedAt, std::nullopt);
    EXPECT_EQ(idsOf(model->visibleItems()), (QStringList{newest.id, middle.id, oldest.id}));

    // Nothing left to restore: no operation, no status.
    model->feedback().setStatus(QStringLiteral("unchanged"));
    // The same capture as before, now out of the Trash, so the call ends before it registers an
    // operation.
    model->cleanup().setTrashed({middle.id}, false);
    EXPECT_TRUE(activity.operations().isEmpty());
    EXPECT_EQ(model->feedback().status(), QStringLiteral("unchanged"));
}
