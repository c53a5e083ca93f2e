/*
 * Checks how edits of capture details travel from the model to the store. An edit changes the
 * model at once and is queued; a writer pauses, then stores the last values of each queued capture
 * in one pass. SQL triggers on the screenshots table log the title writes that succeed and can
 * make them fail on demand. The tests end the writer's pauses by hand, so they can look at the
 * state before, between and after passes. Failed edits are kept and go along with the next pass.
 */
#include "app/model/LibraryModelFixture.h"

#include "support/QtPrinting.h"
#include "support/TestValues.h"

using namespace tessary;
using namespace tessary::test;

namespace {

// Every stored title write is logged; a row in write_refusals makes title writes fail.
class LibraryModelWritesTest : public LibraryModelFixture {
protected:
    // The triggers are added after the captures are stored and marked recognised, and before the
    // model starts, so the log begins empty and covers what the model writes.
    void SetUp() override
    {
        first = addCapture(kStart + -2 * kDay, QStringLiteral("First"));
        second = addCapture(kStart + -kDay, QStringLiteral("Second"));
        markRecognised();
        execute(QStringLiteral("CREATE TABLE write_log(id TEXT, title TEXT, tags TEXT)"));
        // SQLite fires an UPDATE OF trigger when the statement sets the column, even to the value
        // it had. An edit of tags alone therefore still logs a row with the unchanged title.
        execute(QStringLiteral("CREATE TRIGGER log_writes AFTER UPDATE OF title ON screenshots BEGIN "
                               "INSERT INTO write_log VALUES (new.id, new.title, new.tags); END"));
        // Works as a switch: while the table holds any row, title updates are refused, and
        // deleting the rows lets them through again. The text in the row is not used.
        execute(QStringLiteral("CREATE TABLE write_refusals(reason TEXT)"));
        execute(
            QStringLiteral("CREATE TRIGGER refuse_writes BEFORE UPDATE OF title ON screenshots WHEN "
                           "EXISTS (SELECT 1 FROM write_refusals) BEGIN SELECT RAISE(ABORT, 'disk full'); "
                           "END"));
        model = makeModel();
        start(*model);
        // Keeps text recognition from running beside the edits under test.
        model->ocrQueue().stop();
    }

    // Titles in the order they were written. A refused update is aborted before its AFTER trigger
    // runs, so it leaves no row here.
    QStringList written()
    {
        return column(seed(), QStringLiteral("SELECT title FROM write_log ORDER BY rowid"));
    }
    QString storedTitle(const QString& id) { return seed().loadImage(id)->title; }

    // Waits for the writer's pause, lets it pass and waits until the writer has ended.
    void writePass(size_t nth)
    {
        // The number counts the writer's pauses from the start of the test, so a second pass needs
        // 2. A failed ASSERT below leaves this helper but not the calling test.
        endPause(DetailWrites::kMetadataWriteDelay, nth);
        ASSERT_TRUE(waitUntil([&] { return !model->detailWrites().writingMetadata(); }));
    }

    void retitle(const QString& id, const QString& title)
    {
        // The id must be in the model, because the item found is dereferenced unchecked.
        model->updateItem(*model->item(id), [&](LibraryItem& item) { item.title = title; });
    }

    StoredImage first, second;
    std::unique_ptr<LibraryModel> model;
};

} // namespace

TEST_F(LibraryModelWritesTest, QuickEditsAreWrittenOncePerCaptureWithTheirLastValues)
{
    // Ten edits of one capture within a single pause; the nine titles in between must not reach
    // the store.
    for (int i = 1; i <= 10; ++i)
        retitle(first.id, QStringLiteral("Title %1").arg(i));
    model->updateItem(*model->item(second.id), [](LibraryItem& item) {
        item.tags = {QStringLiteral("receipt"), QStringLiteral("2024")};
        item.favorite = true;
    });
    EXPECT_EQ(model->item(first.id)->title, "Title 10");
    // Each accepted edit raises the generation by one, whether or not the capture is queued
    // already: ten for the first capture and one for the second make 11.
    EXPECT_EQ(model->detailWrites().metadataGeneration(), 11);
    EXPECT_TRUE(written().isEmpty());

    writePass(1);
    QStringList titles = written();
    // Sorted because the order in which one pass writes different captures is not part of what is
    // tested.
    titles.sort();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Second"), QStringLiteral("Title 10")}));
    EXPECT_EQ(storedTitle(first.id), "Title 10");
    const StoredImage stored = *seed().loadImage(second.id);
    EXPECT_EQ(stored.tags, (QStringList{QStringLiteral("receipt"), QStringLiteral("2024")}));
    EXPECT_TRUE(stored.favorite);
    EXPECT_TRUE(model->detailWrites().pendingMetadata().isEmpty());

    // An edit after the pass starts a new writer.
    retitle(first.id, QStringLiteral("Again"));
    writePass(2);
    // Two rows come from the first pass, one for each capture, and one from the second.
    EXPECT_EQ(written().size(), 3);
    EXPECT_EQ(storedTitle(first.id), "Again");
}

TEST_F(LibraryModelWritesTest, OnlyStoredDetailsOfRealCapturesAreQueued)
{
    // Brings the samples into the model, so that the sample case has an item to change.
    model->preferences().setShowSamples(true);
    const LibraryItem sample = LibraryItem::samples()[0];
    // The flag listChanges tells whether the edit shows in the model's list, which is separate
    // from whether it is queued for the store. In these cases nothing may be queued.
    struct Case {
        const char* name;
        LibraryItem item;
        std::function<void(LibraryItem&)> change;
        bool listChanges;
    };
    const Case cases[] = {
        {"a field that is not stored", *model->item(first.id),
         [](LibraryItem& item) { item.text = QStringLiteral("not a detail"); }, true},
        {"details set to what they were", *model->item(first.id),
         [](LibraryItem& item) { item.title = QStringLiteral("First"); }, true},
        {"a sample", sample, [](LibraryItem& item) { item.title = QStringLiteral("Sample"); }, true},
        {"an unknown capture", LibraryItem{.id = QStringLiteral("AAAAAAAA-0000-4000-8000-000000000000")},
         [](LibraryItem& item) { item.title = QStringLiteral("Ghost"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int published = 0;
        const auto connection =
            QObject::connect(&model->catalog(), &LibraryCatalog::itemsChanged, [&] { ++published; });
        model->updateItem(c.item, c.change);
        // The slot refers to the local counter, which ends with this iteration, so the connection
        // must go before the next one.
        QObject::disconnect(connection);
        EXPECT_EQ(published, c.listChanges ? 1 : 0);
        // The model is shared by the cases, so a zero here also covers the cases run before this
        // one.
        EXPECT_EQ(model->detailWrites().metadataGeneration(), 0);
        EXPECT_FALSE(model->detailWrites().writingMetadata());
    }
    // The sample did change in memory; it is just not written.
    EXPECT_EQ(model->item(sample.id)->title, "Sample");

    // While quitting an edit is ignored, in memory too.
    ASSERT_EQ(activity.requestQuit(), std::nullopt);
    retitle(second.id, QStringLiteral("Too late"));
    EXPECT_EQ(model->item(second.id)->title, "Second");
    EXPECT_FALSE(model->detailWrites().writingMetadata());
}

TEST_F(LibraryModelWritesTest, AFailedWriteKeepsTheEditThroughReloadsUntilItIsWritten)
{
    // From here on title updates abort with "disk full" until the row is deleted.
    execute(QStringLiteral("INSERT INTO write_refusals VALUES ('full')"));
    retitle(first.id, QStringLiteral("Edited"));
    writePass(1);
    ASSERT_TRUE(model->feedback().error());
    EXPECT_TRUE(model->feedback().error()->startsWith(QStringLiteral("Could not save screenshot details: ")));
    // Longer than the prefix alone, so the message also carries a reason. The reason's wording is
    // left open.
    EXPECT_GT(model->feedback().error()->size(),
              QStringLiteral("Could not save screenshot details: ").size());
    EXPECT_TRUE(model->detailWrites().failedMetadata().contains(first.id));
    EXPECT_EQ(storedTitle(first.id), "First");

    // A recognition result reloads the capture; the edit stays.
    execute(QStringLiteral("UPDATE revisions SET ocrText = 'recognised words'"));
    // Reloading reads the row that still says "First", so the model has to lay the failed edit
    // over what it has read. The new text shows that the reload did happen.
    model->noteItemChanged(first.id);
    endPause(LibraryModel::kChangeBatchDelay, 1);
    ASSERT_TRUE(waitUntil([&] { return model->item(first.id)->text == "recognised words"; }));
    EXPECT_EQ(model->item(first.id)->title, "Edited");

    bool reloaded = false;
    // The same must hold when the whole library is read again, not just one capture.
    model->reloadAllItems([&] { reloaded = true; });
    ASSERT_TRUE(waitUntil([&] { return reloaded; }));
    EXPECT_EQ(model->item(first.id)->title, "Edited");

    // The next write of any capture carries it to the store.
    execute(QStringLiteral("DELETE FROM write_refusals"));
    // Nothing retries the failed title by itself in this test; an edit of another capture starts
    // the pass that takes both.
    retitle(second.id, QStringLiteral("Other edit"));
    writePass(2);
    EXPECT_EQ(storedTitle(first.id), "Edited");
    EXPECT_EQ(storedTitle(second.id), "Other edit");
    EXPECT_TRUE(model->detailWrites().failedMetadata().isEmpty());
}

TEST_F(LibraryModelWritesTest, AnEditOfTheFailedCaptureReplacesTheFailedVersion)
{
    execute(QStringLiteral("INSERT INTO write_refusals VALUES ('full')"));
    retitle(first.id, QStringLiteral("Lost?"));
    writePass(1);
    ASSERT_TRUE(model->detailWrites().failedMetadata().contains(first.id));

    execute(QStringLiteral("DELETE FROM write_refusals"));
    // The edit starts from the model's item, which still carries the unsaved title. One write of
    // the newer version therefore stores title and notes together.
    model->updateItem(*model->item(first.id),
                      [](LibraryItem& item) { item.notes = QStringLiteral("noted"); });
    writePass(2);
    const StoredImage stored = *seed().loadImage(first.id);
    EXPECT_EQ(stored.title, "Lost?");
    EXPECT_EQ(stored.notes, "noted");
    // One row, not two: the refused write was not logged, and the failed version is not written
    // separately beside the newer one.
    EXPECT_EQ(written(), QStringList{QStringLiteral("Lost?")});
    EXPECT_TRUE(model->detailWrites().failedMetadata().isEmpty());
}

TEST_F(LibraryModelWritesTest, AReloadWaitsForTheWriter)
{
    retitle(first.id, QStringLiteral("Before reload"));
    bool reloaded = false;
    // Asked for while the title is still pending. Reading the store now would bring back "First".
    model->reloadItems({first.id}, [&] { reloaded = true; });
    // The reload does not read the store before the pending edit is written.
    QCoreApplication::processEvents();
    EXPECT_FALSE(reloaded);
    writePass(1);
    ASSERT_TRUE(waitUntil([&] { return reloaded; }));
    EXPECT_EQ(model->item(first.id)->title, "Before reload");
    EXPECT_EQ(storedTitle(first.id), "Before reload");
}
