/*
 * Runs the text recognition queue against a real image store and follows a job from saved image to
 * searchable text, or to failure, pause or abandonment. The queue's worker leases a job in the
 * database, recognises the image and writes the outcome back, while the tests watch the jobChanged
 * signal and the job's row. Two things make the timing repeatable: a manual clock that moves only
 * when a test advances it, and a hook that holds the worker at the start of a recognition. Each
 * store must outlive the queue built on it, except where the worker has been abandoned.
 */
#include "core/library/ocr/OCRQueue.h"
#include "core/image/ImageCodec.h"
#include "core/library/StoredImage.h"
#include "core/library/database/ScreenshotRepository.h"
#include "core/library/search/LibrarySearchRequest.h"
#include "core/library/search/LibrarySearchResult.h"
#include "core/library/store/ImageStore.h"
#include "platform/sqlite/SqliteConnectionPool.h"
#include "support/EventLoop.h"
#include "support/ImageFixtures.h"
#include "support/ImageStoreTestFiles.h"
#include "support/ManualClock.h"
#include "support/QtPrinting.h"
#include "support/TemporaryFolder.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QThread>
#include <chrono>
#include <future>
#include <gtest/gtest.h>

using namespace tessary;
using namespace std::chrono_literals;
using test::waitUntil;
using test::images::textPng;

namespace {

// The lease log query further down subtracts this same number, so the two must change together.
const Timestamp kStart = Timestamp::fromUnixSeconds(1'750'000'000);

// Puts the job and its revision on one line, such as "pending 0 1750000000.0 | queued -", so that
// tests can match its start or end. It reads a single value and so suits a library with one image;
// "none" means no job row was found.
QString jobRow(ImageStore& store)
{
    return store.prepare().database().read([](SqliteConnection& c) {
        return c
            .scalarText(
                "SELECT j.state || ' ' || j.attempt || ' ' || j.availableAt || ' | ' || r.ocrState || ' ' || "
                "coalesce(r.ocrError, '-') FROM ocr_jobs j JOIN revisions r ON r.id = j.revisionID")
            .value_or("none");
    });
}

class OCRQueueTest : public ::testing::Test {
protected:
    // The library sits one level below the temporary folder, which leaves room beside it for files
    // that are outside the library.
    QString root() const { return folder.file("Library"); }
    test::TemporaryFolder folder;
};

} // namespace

TEST_F(OCRQueueTest, RecognisedTextBecomesSearchable)
{
    ImageStore store(root());
    const StoredImage item = store.saveImage(textPng({"Quarterly invoice overview", "Payment reminder"}),
                                             "png", kStart, std::nullopt);

    OCRQueue queue(store);
    int changes = 0;
    QStringList errors;
    // Without a context object the function runs in whichever thread emits the signal, so the
    // thread check really tests the queue. It is also what lets the plain counter be used without
    // a lock.
    QObject::connect(&queue, &OCRQueue::jobChanged, [&](const OCRJob& job) {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        EXPECT_EQ(job.screenshotID, item.id);
        ++changes;
    });
    QObject::connect(&queue, &OCRQueue::errorOccurred,
                     [&](const QString& message) { errors.append(message); });
    queue.start();
    ASSERT_TRUE(waitUntil([&] {
        return changes == 1 && queue.status() == OCRQueueStatus{0, 0, 0};
    })) << jobRow(store).toStdString();
    queue.stop();

    EXPECT_EQ(jobRow(store).section(' ', 0, 0), "complete");
    const std::optional<StoredImage> loaded = store.loadImage(item.id);
    EXPECT_EQ(loaded->ocrState, OCRState::complete);
    EXPECT_TRUE(loaded->ocrText.contains("invoice", Qt::CaseInsensitive)) << loaded->ocrText.toStdString();
    // "reminder" stands only in the second line of the image, so finding it shows that the
    // recognised text reached the search.
    const QList<LibrarySearchResult> found =
        store.search(LibrarySearchRequest{.query = "reminder", .limit = 10});
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].id(), item.id);
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
}

TEST_F(OCRQueueTest, MissingFileFailsThreeTimesWithGrowingDelays)
{
    ManualClock clock(kStart);
    ImageStore::Options options;
    // The store and the queue share one clock here, so the times written to the job row and the
    // worker's pauses move together.
    options.clock = &clock;
    ImageStore store(root(), options);
    QImage blank(20, 20, QImage::Format_RGB32);
    blank.fill(Qt::white);
    const StoredImage item = store.saveImage(ImageCodec::encodePNG(blank), "png", kStart, std::nullopt);
    // The job was queued by the save, so the worker still picks it up and fails on the absent
    // file.
    ASSERT_TRUE(QFile::remove(item.url));

    OCRQueue queue(store, clock);
    int changes = 0;
    QObject::connect(&queue, &OCRQueue::jobChanged, [&] { ++changes; });
    queue.start();

    // Each failure is followed by idle pauses of one second; the job is ready again after 2 s, then 4 s.
    const auto failedAttempts = [&](int attempt) {
        return waitUntil([&] {
            return jobRow(store).startsWith(attempt < 3 ? "pending " + QString::number(attempt)
                                                        : QStringLiteral("failed 3"));
        });
    };
    ASSERT_TRUE(failedAttempts(1)) << jobRow(store).toStdString();
    // Each pair holds the delay in seconds and the attempt that follows it. For a delay of 4 the
    // inner loop checks after 1, 2 and 3 seconds that nothing was retried, and the last second
    // then brings attempt 3.
    for (const auto& [delay, attempt] : {std::pair{2, 2}, std::pair{4, 3}}) {
        for (int second = 1; second < delay; ++second) {
            // The worker must be asleep before the clock moves, and asleep again before the row is
            // read; otherwise the check could come before the worker has looked for a job.
            ASSERT_TRUE(clock.waitUntilAsleep(OCRQueue::kIdlePause));
            clock.advance(1s);
            ASSERT_TRUE(clock.waitUntilAsleep(OCRQueue::kIdlePause));
            EXPECT_TRUE(jobRow(store).startsWith("pending " + QString::number(attempt - 1)))
                << "not retried before " << delay << " s: " << jobRow(store).toStdString();
        }
        // No wait is needed first: both delays are above 1, so the loop ran at least once and left
        // the worker asleep.
        clock.advance(1s);
        ASSERT_TRUE(failedAttempts(attempt)) << jobRow(store).toStdString();
    }
    queue.stop();

    const QString row = jobRow(store);
    // The failures fall at 0, 2 and 6 seconds and set delays of 2, 4 and 8, so the last ready time
    // is kStart + 14 even though a failed job is not tried again.
    EXPECT_TRUE(row.startsWith(
        QStringLiteral("failed 3 %1.0 | failed ").arg(kStart.unixSeconds + 2 + 4 + 8, 0, 'f', 0)))
        << row.toStdString();
    EXPECT_TRUE(row.contains(item.url.toString().section('/', -1)))
        << "the recogniser's error names the file: " << row.toStdString();
    EXPECT_TRUE(waitUntil([&] { return changes == 3; }));
}

TEST_F(OCRQueueTest, PausedQueueLeasesNothingAndStopReturnsPromptly)
{
    ManualClock clock(kStart);
    ImageStore store(root());
    QImage blank(20, 20, QImage::Format_RGB32);
    blank.fill(Qt::white);
    store.saveImage(ImageCodec::encodePNG(blank), "png", kStart, std::nullopt);

    OCRQueue queue(store, clock);
    // Pausing comes before the start, so there is no moment at which the worker could lease the
    // job.
    queue.setPaused(true);
    queue.start();
    ASSERT_TRUE(clock.waitUntilAsleep(OCRQueue::kIdlePause));
    clock.advance(1s);
    ASSERT_TRUE(clock.waitUntilAsleep(OCRQueue::kIdlePause));
    EXPECT_TRUE(waitUntil([&] { return queue.status() == OCRQueueStatus{1, 0, 0}; }));
    EXPECT_TRUE(jobRow(store).startsWith("pending 0"));
    // Nothing advances the manual clock any more, so stop has to end the worker in the middle of
    // its pause.
    queue.stop();
    EXPECT_FALSE(queue.isRunning());
}

TEST_F(OCRQueueTest, PausingStopsARecognitionPartWayAndGivesItsJobBack)
{
    ImageStore store(root());
    const StoredImage item = store.saveImage(textPng({"Quarterly invoice overview", "Payment reminder"}),
                                             "png", kStart, std::nullopt);

    // The worker waits at the start of the recognition until the test has paused the queue.
    std::promise<void> started;
    std::promise<void> paused;
    std::shared_future<void> pausedDone = paused.get_future().share();
    OCRService::Options recognition;
    recognition.recognitionStarting = [&] {
        // A promise can be fulfilled only once, so this hook serves a single recognition. The
        // queue stays paused afterwards, so no second one begins.
        started.set_value();
        pausedDone.wait();
    };
    OCRQueue queue(store, Clock::system(), std::move(recognition));
    int changes = 0;
    QObject::connect(&queue, &OCRQueue::jobChanged, [&](const OCRJob&) { ++changes; });
    queue.start();
    // Taking the future after the start loses nothing: the promise keeps its result if the worker
    // was faster.
    std::future<void> startedDone = started.get_future();
    ASSERT_TRUE(waitUntil([&] { return startedDone.wait_for(0s) == std::future_status::ready; }));
    EXPECT_TRUE(jobRow(store).startsWith("leased 1")) << jobRow(store).toStdString();
    // The pause has to be in place before the worker is released, or the recognition could run to
    // its end and complete the job.
    queue.setPaused(true);
    paused.set_value();

    // Given back untouched, not completed: the recognition did not run to its end.
    ASSERT_TRUE(waitUntil([&] { return changes == 1; }));
    EXPECT_TRUE(jobRow(store).startsWith("pending")) << jobRow(store).toStdString();
    EXPECT_EQ(store.loadImage(item.id)->ocrState, OCRState::queued);
    queue.stop();
}

TEST_F(OCRQueueTest, ARecognitionThatDoesNotStopIsAbandonedAndWritesNothingAfterwards)
{
    auto store = std::make_unique<ImageStore>(root());
    store->saveImage(textPng({"Quarterly invoice overview"}), "png", kStart, std::nullopt);

    // The recognition ignores the stop until the test lets it go on, as Tesseract's page layout does.
    std::promise<void> started;
    std::promise<void> letGo;
    std::shared_future<void> goOn = letGo.get_future().share();
    // Owned by the worker alone: it expires when the worker has ended.
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> heldByWorker = held;
    OCRService::Options recognition;
    // The test's only strong reference moves into the hook. A copy kept here would stop
    // heldByWorker from ever expiring, and the test could not tell that the worker has ended.
    recognition.recognitionStarting = [&started, goOn, held = std::move(held)] {
        started.set_value();
        goOn.wait();
    };
    auto queue = std::make_unique<OCRQueue>(*store, Clock::system(), std::move(recognition));
    queue->start();
    std::future<void> startedDone = started.get_future();
    ASSERT_TRUE(waitUntil([&] { return startedDone.wait_for(0s) == std::future_status::ready; }));

    bool stopped = false;
    bool stoppedAgain = false;
    const auto asked = std::chrono::steady_clock::now();
    // This form of stop returns at once and reports through the callback. The worker is blocked in
    // goOn, so it cannot finish within the 200 ms and is given up.
    queue->stop(200ms, [&] { stopped = true; });
    // A second quit while the first still waits ends with it.
    queue->stop(300ms, [&] { stoppedAgain = true; });
    EXPECT_FALSE(stopped) << "the main thread does not wait";
    ASSERT_TRUE(waitUntil([&] { return stopped && stoppedAgain; }));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    EXPECT_FALSE(queue->isRunning());
    EXPECT_TRUE(OCRQueue::workerAbandoned());
    // An abandoned worker does not hand its job back, so the lease stays in the row.
    EXPECT_TRUE(jobRow(*store).startsWith("leased 1")) << jobRow(*store).toStdString();

    // The queue and the store are gone before the worker goes on; it must touch neither.
    queue.reset();
    // Read now because the store is destroyed on the next line.
    const QString database = store->databasePath();
    store.reset();
    letGo.set_value();
    ASSERT_TRUE(waitUntil([&] { return heldByWorker.expired(); })) << "the worker ended";
    ImageStore reopened(root());
    EXPECT_TRUE(jobRow(reopened).startsWith("leased 1")) << jobRow(reopened).toStdString();

    // A queue starting on the library gives the left-over lease back before it leases again.
    OCRQueue next(reopened);
    int changes = 0;
    QObject::connect(&next, &OCRQueue::jobChanged, [&](const OCRJob&) { ++changes; });
    next.start();
    ASSERT_TRUE(waitUntil([&] { return changes == 1; }));
    next.stop();
    // The attempt is 2 because the abandoned lease already counted as the first.
    EXPECT_TRUE(jobRow(reopened).startsWith("complete 2")) << jobRow(reopened).toStdString();
    EXPECT_TRUE(QFile::exists(database));
}

TEST_F(OCRQueueTest, ALongRecognitionRenewsItsLeaseOnceItIsDue)
{
    ManualClock clock(kStart);
    ImageStore::Options options;
    options.clock = &clock;
    ImageStore store(root(), options);
    const StoredImage item = store.saveImage(textPng({"Quarterly invoice overview", "Payment reminder"}),
                                             "png", kStart, std::nullopt);
    // Every lease end written, in order.
    store.prepare().database().write([](SqliteConnection& c) {
        // The trigger records each lease end as it is written, because the job row itself holds
        // only the latest. Clearing the lease sets NULL, which the condition leaves out.
        c.execute("CREATE TABLE lease_log(leaseUntil REAL)");
        c.execute("CREATE TRIGGER log_lease AFTER UPDATE OF leaseUntil ON ocr_jobs "
                  "WHEN NEW.leaseUntil IS NOT NULL BEGIN INSERT INTO lease_log VALUES (NEW.leaseUntil); END");
    });
    // Gives the ends as seconds after kStart, separated by blanks. With nothing logged
    // group_concat yields NULL, which becomes "none".
    const auto leaseEnds = [&] {
        return store.prepare().database().read([](SqliteConnection& c) {
            return c
                .scalarText("SELECT group_concat(CAST(leaseUntil - 1750000000 AS INTEGER), ' ') FROM "
                            "lease_log")
                .value_or("none");
        });
    };

    // The recognition is held at its start while the test moves the clock past the renewal.
    std::promise<void> started;
    std::promise<void> moved;
    std::shared_future<void> movedDone = moved.get_future().share();
    OCRService::Options recognition;
    recognition.recognitionStarting = [&] {
        started.set_value();
        movedDone.wait();
    };
    OCRQueue queue(store, clock, std::move(recognition));
    int changes = 0;
    QObject::connect(&queue, &OCRQueue::jobChanged, [&](const OCRJob&) { ++changes; });
    queue.start();
    std::future<void> startedDone = started.get_future();
    ASSERT_TRUE(waitUntil([&] { return startedDone.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(leaseEnds(), "120") << leaseEnds().toStdString();
    // The expected second end of 220 is this moved time plus the 120 second lease, which puts the
    // clock at 100: past the renewal point, yet before the first lease runs out at 120.
    clock.advance(OCRQueue::kLeaseRenewal + 70s);
    moved.set_value();

    // Renewed once from the moved clock, not at every word that followed.
    ASSERT_TRUE(waitUntil([&] { return changes == 1; }));
    queue.stop();
    EXPECT_EQ(leaseEnds(), "120 220") << leaseEnds().toStdString();
    EXPECT_TRUE(jobRow(store).startsWith("complete")) << jobRow(store).toStdString();
    EXPECT_TRUE(store.loadImage(item.id)->ocrText.contains("invoice", Qt::CaseInsensitive));
}

TEST_F(OCRQueueTest, AStoredPathOutsideTheLibraryFailsWithTheStoresOwnMessage)
{
    ManualClock clock(kStart);
    ImageStore store(root());
    const StoredImage item = store.saveImage(textPng({"Outside"}), "png", kStart, std::nullopt);
    // The file outside is a real, readable image, so the job cannot fail merely because nothing is
    // there; the refusal must come from the path.
    test::writeFile(folder.file("outside.png"), textPng({"Outside"}));
    store.prepare().database().write([&](SqliteConnection& c) {
        // The path is changed directly in the database, behind the store's back, to stand for a
        // library whose rows cannot be relied on.
        c.run("UPDATE revisions SET relativePath = '../outside.png' WHERE screenshotID = ?", item.id);
    });

    OCRQueue queue(store, clock);
    int changes = 0;
    QObject::connect(&queue, &OCRQueue::jobChanged, [&](const OCRJob&) { ++changes; });
    queue.start();
    ASSERT_TRUE(waitUntil([&] { return changes == 1; }));
    queue.stop();
    const QString row = jobRow(store);
    // The error is the last part of the row, so matching the end compares the whole closing
    // sentence.
    EXPECT_TRUE(row.endsWith("The library names a file outside its own folder, so the file was not used."))
        << row.toStdString();
}
