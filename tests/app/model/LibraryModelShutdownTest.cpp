/*
 * Checks that pending title edits reach the database when the program quits, that failed ones are
 * tried again, and that shutdown ends text recognition. Titles are changed through the model,
 * whose detail writer first waits out a pause on the manual clock and then writes the row. A
 * database trigger makes chosen captures fail, and emptying its table lets them succeed again. A
 * flush reports its end through a callback, so the tests wait until that has run before they look
 * at the stored rows.
 */
#include "app/model/LibraryModelFixture.h"

#include "core/common/UserMessage.h"
#include "support/QtPrinting.h"
#include "support/TestValues.h"

using namespace tessary;
using namespace tessary::test;

namespace {

// Title writes of the captures listed in refused_ids fail, as on a full disk.
class LibraryModelShutdownTest : public LibraryModelFixture {
protected:
    void SetUp() override
    {
        first = addCapture(kStart + -2 * kDay, QStringLiteral("First"));
        second = addCapture(kStart + -kDay, QStringLiteral("Second"));
        markRecognised();
        execute(QStringLiteral("CREATE TABLE refused_ids(id TEXT)"));
        // The trigger looks up the id at each update, so a test changes which writes fail by
        // editing refused_ids while the model runs. ABORT undoes the statement and passes on the
        // text 'disk full', which the tests look for in the message.
        execute(
            QStringLiteral("CREATE TRIGGER refuse_writes BEFORE UPDATE OF title ON screenshots WHEN "
                           "new.id IN (SELECT id FROM refused_ids) BEGIN SELECT RAISE(ABORT, 'disk full'); "
                           "END"));
        model = makeModel();
        start(*model);
    }

    void refuse(const QString& id)
    {
        execute(QStringLiteral("INSERT INTO refused_ids VALUES ('%1')").arg(id));
    }
    void allowAll() { execute(QStringLiteral("DELETE FROM refused_ids")); }
    // Reads the stored row instead of the model's item, so it tells whether a write has landed.
    // The id must exist, as the result is dereferenced.
    QString storedTitle(const QString& id) { return seed().loadImage(id)->title; }

    void retitle(const QString& id, const QString& title)
    {
        model->updateItem(*model->item(id), [&](LibraryItem& item) { item.title = title; });
    }

    // Runs the flush to its end; answers the failure's text, empty on success.
    QString flush()
    {
        bool finished = false;
        std::exception_ptr failure;
        // The callback writes into locals of this function, so the wait below has to outlast it.
        model->detailWrites().flushPendingWrites([&](std::exception_ptr error) {
            EXPECT_FALSE(finished) << "done runs once";
            finished = true;
            failure = error;
        });
        EXPECT_TRUE(waitUntil([&] { return finished; }));
        return failure ? userMessage(failure) : QString();
    }

    // Both captures retitled while their writes fail; the writer has ended with both failed.
    void failBothWrites()
    {
        // The refusals must be in place before the edits, or the writer could store a title.
        refuse(first.id);
        refuse(second.id);
        retitle(first.id, QStringLiteral("First edited"));
        retitle(second.id, QStringLiteral("Second edited"));
        endPause(DetailWrites::kMetadataWriteDelay, 1);
        ASSERT_TRUE(waitUntil([&] { return !model->detailWrites().writingMetadata(); }));
        ASSERT_EQ(model->detailWrites().failedMetadata().size(), 2);
    }

    StoredImage first, second;
    std::unique_ptr<LibraryModel> model;
};

} // namespace

TEST_F(LibraryModelShutdownTest, AQuitRightAfterAnEditWaitsForTheWritersPauseAndWritesTheTitle)
{
    retitle(first.id, QStringLiteral("Renamed"));
    ASSERT_FALSE(activity.requestQuit().has_value());

    bool finished = false;
    std::exception_ptr failure;
    model->detailWrites().flushPendingWrites([&](std::exception_ptr error) {
        finished = true;
        failure = error;
    });
    // The writer still waits for its pause; the flush waits with it.
    ASSERT_TRUE(waitUntil([&] { return pausesOf(DetailWrites::kMetadataWriteDelay) >= 1; }));
    // Gives a flush that ended too early the chance to report it; the clock has not moved, so
    // nothing may be written yet.
    QCoreApplication::processEvents();
    EXPECT_FALSE(finished);
    EXPECT_EQ(storedTitle(first.id), "First");

    clock.advance(DetailWrites::kMetadataWriteDelay);
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_FALSE(failure);
    EXPECT_EQ(storedTitle(first.id), "Renamed");
    EXPECT_TRUE(model->detailWrites().pendingMetadata().isEmpty());

    // A quit cannot queue an edit behind the flush.
    retitle(second.id, QStringLiteral("Too late"));
    // The edit is refused as a whole: the item in memory keeps its old title too.
    EXPECT_EQ(model->item(second.id)->title, "Second");
    EXPECT_TRUE(model->detailWrites().pendingMetadata().isEmpty());
}

TEST_F(LibraryModelShutdownTest, FailedWritesAreRetriedAndLeaveTheFailedListWhenWritten)
{
    failBothWrites();
    const QString errorBefore = model->feedback().error().value_or(QString());
    EXPECT_TRUE(errorBefore.contains(QStringLiteral("disk full"))) << errorBefore.toStdString();
    allowAll();

    EXPECT_EQ(flush(), QString());
    EXPECT_TRUE(model->detailWrites().failedMetadata().isEmpty());
    EXPECT_EQ(storedTitle(first.id), "First edited");
    EXPECT_EQ(storedTitle(second.id), "Second edited");
    EXPECT_EQ(model->feedback().error().value_or(QString()), errorBefore) << "the flush writes no message";
}

TEST_F(LibraryModelShutdownTest, ARetryThatFailsAgainEndsTheFlushAndLeavesTheRestUntried)
{
    failBothWrites();
    // Only the capture the flush tries first still fails.
    const QList<LibraryItem> order = model->detailWrites().failedMetadata().values();
    const QString tried = order[0].id;
    const QString untried = order[1].id;
    allowAll();
    refuse(tried);
    const QString status = model->feedback().status();
    const std::optional<QString> error = model->feedback().error();

    const QString failure = flush();
    EXPECT_TRUE(failure.contains(QStringLiteral("disk full"))) << failure.toStdString();
    EXPECT_EQ(model->detailWrites().failedMetadata().size(), 2) << "neither entry left the failed list";
    EXPECT_EQ(storedTitle(untried), untried == first.id ? "First" : "Second") << "the second was not tried";
    // The failure goes to the caller of the flush alone; the feedback shown to the user stays as
    // it was.
    EXPECT_EQ(model->feedback().status(), status);
    EXPECT_EQ(model->feedback().error(), error);

    // The next flush tries both again.
    allowAll();
    EXPECT_EQ(flush(), QString());
    EXPECT_TRUE(model->detailWrites().failedMetadata().isEmpty());
    EXPECT_EQ(storedTitle(first.id), "First edited");
    EXPECT_EQ(storedTitle(second.id), "Second edited");
}

TEST_F(LibraryModelShutdownTest, ShutdownStopsTextRecognitionBeforeItReturns)
{
    ASSERT_TRUE(model->ocrQueue().isRunning());
    bool stopped = false;
    model->shutdown([&] {
        // Checked inside the callback, because a queue that stopped a little later would pass a
        // check made after the wait.
        EXPECT_FALSE(model->ocrQueue().isRunning());
        stopped = true;
    });
    EXPECT_TRUE(waitUntil([&] { return stopped; }));
}
