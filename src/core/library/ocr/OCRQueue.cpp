/*
 * Connects the generic leased job worker to the library's store, the text recogniser and Qt
 * signals. The worker leases a job through the adapter, runs the recognition function on its file
 * and hands the text or failure back through the adapter. Its events arrive on the worker's
 * thread, and queued calls carry them to the queue's own thread, where the cached counts are
 * compared and replaced and the signals emitted. The store is held by reference throughout, so it
 * must outlive the worker's use of it.
 */
#include "core/library/ocr/OCRQueue.h"

#include "core/common/Clock.h"
#include "core/common/UserMessage.h"
#include "core/jobs/LeasedJobWorker.h"
#include "core/library/LibraryPath.h"
#include "core/library/LibraryPathError.h"
#include "core/library/database/ScreenshotRepository.h"
#include "core/library/store/ImageStore.h"
#include "core/library/store/ImageStoreError.h"

#include <QMetaObject>

namespace tessary {

// The ocr_jobs table of the library, as the worker sees it.
class OCRQueue::Jobs final : public LeasedJobSource<OCRJob, QString> {
public:
    explicit Jobs(ImageStore& store)
        : m_store(store)
    {}

    void releaseLeftOverLeases() override { m_store.releaseLeftOverOCRLeases(); }
    std::optional<OCRJob> leaseNext(Timestamp now) override { return m_store.leaseNextOCRJob(now); }
    void renew(const OCRJob& job, Timestamp now) override { m_store.renewOCRLease(job, now); }
    void complete(const OCRJob& job, const QString& text, Timestamp now) override
    {
        m_store.completeOCRJob(job, text, now);
    }
    void fail(const OCRJob& job, const JobFailure& failure, Timestamp now) override
    {
        m_store.failOCRJob(job, failure, now);
    }
    void release(const OCRJob& job, Timestamp now) override { m_store.releaseOCRJob(job, now); }

private:
    ImageStore& m_store;
};

namespace {

// Reads the job's file; the recogniser belongs to the worker's thread, which may outlive the queue.
LeasedJobWorker<OCRJob, QString>::Work recognitionWork(const QString& root, OCRService::Options options)
{
    // The recogniser is held by shared_ptr because a std::function must be copyable and OCRService
    // is not; copies of the function share one engine and its loaded model. The root is captured
    // by value, so nothing here refers back to the queue.
    return [root, ocr = std::make_shared<OCRService>(std::move(options))](
               const OCRJob& job, std::stop_token stop, const std::function<void()>& heartbeat) {
        // The stored path is checked again where the file is opened: a link must not lead outside.
        QString path;
        try {
            // Cuts the root and the separator after it: with root "/lib", mid(5) turns
            // "/lib/a/b.png" into "a/b.png", which is then resolved against the root again.
            path = LibraryPath::resolveRelativePath(job.url.mid(root.size() + 1), root);
        } catch (const LibraryPathError&) {
            // Reported as a store error, so a path that leaves the library fails the job like
            // other store failures.
            throw ImageStoreError(ImageStoreError::Code::fileOutsideLibrary);
        }
        return ocr->recognizeText(path, stop, heartbeat);
    };
}

} // namespace

OCRQueue::OCRQueue(ImageStore& store, QObject* parent)
    : OCRQueue(store, Clock::system(), parent)
{}

OCRQueue::OCRQueue(ImageStore& store, Clock& clock, QObject* parent)
    : OCRQueue(store, clock, OCRService::Options{}, parent)
{}

OCRQueue::OCRQueue(ImageStore& store, Clock& clock, OCRService::Options recognition, QObject* parent)
    : QObject(parent)
    , m_jobs(std::make_unique<Jobs>(store))
{
    // Each event runs on the worker's thread and is delivered here by a queued call.
    const auto reportError = [this](const QString& message) {
        // The message is captured by value because the call runs later. With this object as
        // context, Qt discards calls still waiting when the queue is destroyed.
        QMetaObject::invokeMethod(
            this, [this, message] { emit errorOccurred(message); }, Qt::QueuedConnection);
    };
    Worker::Events events;
    events.changed = [this, &store, reportError] {
        try {
            // The counts are read on the worker's thread, so a slow database read does not hold up
            // the queue's thread; only the finished copy crosses over.
            const OCRQueueStatus counts = store.ocrQueueStatus();
            QMetaObject::invokeMethod(
                this,
                [this, counts] {
                    // Compared here and not on the worker's thread, so m_status is touched by one
                    // thread and needs no lock. Unchanged counts emit nothing.
                    if (m_status == counts)
                        return;
                    m_status = counts;
                    emit statusChanged();
                },
                Qt::QueuedConnection);
            return true;
        } catch (const std::exception&) {
            const QString message = currentUserMessage();
            // An empty message means there is nothing to tell the user, as for a cancellation; the
            // result is still false.
            if (!message.isEmpty())
                reportError(message);
            return false;
        }
    };
    events.closed = [this](const OCRJob& job) {
        // The job is copied into the call, since the worker's reference need not last until the
        // signal is emitted.
        QMetaObject::invokeMethod(
            this, [this, job] { emit jobChanged(job); }, Qt::QueuedConnection);
    };
    events.error = reportError;
    // Created last, because it takes the adapter by reference and the finished event handlers by
    // move.
    m_worker = std::make_unique<Worker>(*m_jobs, clock, recognitionWork(store.root(), std::move(recognition)),
                                        Worker::Options{.idlePause = kIdlePause,
                                                        .leaseRenewal = kLeaseRenewal,
                                                        .retry = {ScreenshotRepository::kOCRMaxAttempts}},
                                        std::move(events));
}

OCRQueue::~OCRQueue()
{
    // The worker is stopped and its gate closed before this object's signals are gone.
    m_worker.reset();
}

void OCRQueue::start()
{
    m_worker->start();
}

void OCRQueue::stop()
{
    m_worker->stop();
}

bool OCRQueue::isRunning() const
{
    return m_worker->isRunning();
}

bool OCRQueue::isPaused() const
{
    return m_worker->isPaused();
}

void OCRQueue::stop(std::chrono::milliseconds bound, std::function<void()> finished)
{
    // Passing this object tells the worker on whose thread the callback belongs.
    m_worker->stop(bound, this, std::move(finished));
}

bool OCRQueue::workerAbandoned()
{
    return JobWorkerThread::workerAbandoned();
}

void OCRQueue::setPaused(bool paused)
{
    // Emitted directly on the calling thread, unlike the worker's events, and only when the worker
    // reports a change, so repeating the same value stays silent.
    if (m_worker->setPaused(paused))
        emit pausedChanged();
}

} // namespace tessary
