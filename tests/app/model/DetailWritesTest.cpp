/*
 * Checks how edited titles are written to the library after a delay, and what happens to edits
 * whose write fails. An edit is handed to the writer, the test ends the delay on its clock, and
 * the writer then saves to a real database that can be told to refuse. Refused edits are kept for
 * a later pass or a flush, and dropped once their capture is no longer listed. Outcomes are read
 * from the writer's signals, its set of failed edits and the stored titles.
 */
#include "app/model/DetailWrites.h"

#include "app/model/LibraryModelFixture.h"
#include "app/model/LibraryStorage.h"
#include "support/QtPrinting.h"

#include <QSet>
#include <QSignalSpy>

using namespace tessary;
using namespace tessary::test;

namespace {

// The writer on its own storage of a real library holding two captures; a row in write_refusals makes
// title writes fail.
class DetailWritesTest : public LibraryModelFixture {
protected:
    void SetUp() override
    {
        first = addCapture(kStart + -2 * 86400.0, QStringLiteral("First"));
        second = addCapture(kStart + -86400.0, QStringLiteral("Second"));
        markRecognised();
        // An empty table lets writes through. Inserting a row makes title updates fail and
        // deleting it lets them pass again, so a test can switch the failure without touching the
        // writer.
        execute(QStringLiteral("CREATE TABLE write_refusals(reason TEXT)"));
        execute(
            QStringLiteral("CREATE TRIGGER refuse_writes BEFORE UPDATE OF title ON screenshots WHEN "
                           "EXISTS (SELECT 1 FROM write_refusals) BEGIN SELECT RAISE(ABORT, 'disk full'); "
                           "END"));
        listed = {first.id, second.id};
    }

    // Builds the edit from the capture as it was stored at set-up, so the title is the one thing
    // that differs.
    LibraryItem retitled(const StoredImage& image, const QString& title)
    {
        LibraryItem item = LibraryItem::fromStoredImage(image);
        item.title = title;
        return item;
    }

    // Lets the writer's nth pause pass and waits until the writer has ended.
    void writePass(size_t nth)
    {
        // The first pass of a test gives 1 and the second 2, so each call ends its own pause and
        // not one that is already over.
        endPause(DetailWrites::kMetadataWriteDelay, nth);
        ASSERT_TRUE(waitUntil([&] { return !writes.writingMetadata(); }));
    }

    QString storedTitle(const QString& id) { return seed().loadImage(id)->title; }

    StoredImage first, second;
    // The writer asks this set through the callback below each time, so removing an id in mid-test
    // takes effect at once. It and the storage come before the writer, which refers to both.
    QSet<QString> listed;
    LibraryStorage storage{LibraryLocations::resolve(folders(), std::nullopt), clock};
    DetailWrites writes{storage, clock, [this](const QString& id) { return listed.contains(id); }};
};

} // namespace

TEST_F(DetailWritesTest, AFailedWriteGoesOutAgainOnlyWhileItsCaptureIsListed)
{
    QSignalSpy failed(&writes, &DetailWrites::writeFailed);
    execute(QStringLiteral("INSERT INTO write_refusals VALUES ('full')"));
    writes.write(retitled(first, QStringLiteral("First renamed")));
    writes.write(retitled(second, QStringLiteral("Second renamed")));
    writePass(1);
    // Each refused edit is reported by itself, even though both went out in one pass.
    EXPECT_EQ(failed.count(), 2);
    EXPECT_EQ(writes.failedMetadata().size(), 2);

    // The first capture left the library meanwhile: its edit is dropped, the other one written.
    execute(QStringLiteral("DELETE FROM write_refusals"));
    listed.remove(first.id);
    // A new edit of the second capture starts the next pass and takes the place of its failed one;
    // the first capture's failed edit is considered in the same pass.
    writes.write(retitled(second, QStringLiteral("Second renamed again")));
    writePass(2);
    EXPECT_TRUE(writes.failedMetadata().isEmpty());
    // Writes are accepted again by now, so the old title shows that the edit was dropped and not
    // refused once more.
    EXPECT_EQ(storedTitle(first.id), QStringLiteral("First"));
    EXPECT_EQ(storedTitle(second.id), QStringLiteral("Second renamed again"));
    // Dropping an edit is not reported as a failure.
    EXPECT_EQ(failed.count(), 2);
}

TEST_F(DetailWritesTest, AFlushTellsOfNothingLeftUnsavedOnlyWhenItIs)
{
    QSignalSpy flushed(&writes, &DetailWrites::pendingWritesFlushed);
    // Flushes, waits for the outcome and returns true if it was an error.
    const auto flush = [&] {
        bool finished = false;
        std::exception_ptr failure;
        writes.flushPendingWrites([&](std::exception_ptr error) {
            // The signal comes before the caller hears the outcome.
            EXPECT_EQ(flushed.count(), error ? 0 : 1);
            finished = true;
            failure = error;
        });
        EXPECT_TRUE(waitUntil([&] { return finished; }));
        return failure != nullptr;
    };
    execute(QStringLiteral("INSERT INTO write_refusals VALUES ('full')"));
    writes.write(retitled(first, QStringLiteral("First renamed")));
    writePass(1);
    // The flush tries the failed edit again by itself; it is still refused, so the caller gets the
    // error and no signal is sent.
    EXPECT_TRUE(flush());
    EXPECT_EQ(flushed.count(), 0);

    execute(QStringLiteral("DELETE FROM write_refusals"));
    // No new edit was made in between, so the title stored below comes from the edit kept since
    // the first failure.
    EXPECT_FALSE(flush());
    EXPECT_EQ(flushed.count(), 1);
    EXPECT_EQ(storedTitle(first.id), QStringLiteral("First renamed"));
}
