#include "core/library/ocr/OCRQueue.h"

#include "core/common/Clock.h"
#include "core/common/UserMessage.h"
#include "core/library/LibraryPath.h"
#include "core/library/LibraryPathError.h"
#include "core/library/store/ImageStore.h"
#include "core/library/store/ImageStoreError.h"
#include "platform/common/Error.h"

#include <QMetaObject>
#include <QTimer>

#include <mutex>
#include <optional>

namespace tessary {
namespace {

// What recognition left for the job.
struct JobOutcome {
    enum class Kind { complete, failed, released } kind;
    QString textOrError;
};

} // namespace

OCRQueue::OCRQueue(ImageStore& store, QObject* parent)
    : OCRQueue(store, Clock::system(), parent)
{}

OCRQueue::OCRQueue(ImageStore& store, Clock& clock, QObject* parent)
    : OCRQueue(store, clock, OCRService::Options{}, parent)
{}

struct OCRQueue::Worker {
    Worker(ImageStore& store, Clock& clock, OCRService::Options recognition, OCRQueue* queue)
        : store(store)
        , clock(clock)
        , root(store.root())
        , ocr(std::move(recognition))
        , queue(queue)
    {}

    // Runs use under the gate, unless the gate is closed; answers whether it ran. The store, the clock
    // and the queue are used only this way, so closing the gate leaves the worker nothing to touch.
    template <class Use> bool whileOpen(Use&& use)
    {
        std::lock_guard lock(gateMutex);
        if (closed)
            return false;
        use();
        return true;
    }
    // Waits for a use under way.
    void close()
    {
        std::lock_guard lock(gateMutex);
        closed = true;
    }

    void run(std::stop_token stop);
    // Closes the job as recognition left it; answers false when nothing could be recorded.
    bool closeJob(const OCRJob& job, std::stop_token stop);
    bool publishStatus();
    // Under the gate.
    void reportErrorLocked(const QString& message);
    bool sleep(std::stop_token stop) { return clock.sleepFor(kIdlePause, stop); }

    ImageStore& store;
    Clock& clock;
    const QString root;
    OCRService ocr;
    OCRQueue* queue;
    std::atomic<bool> paused{false};
    // Stops the recognition under way, when there is one; guarded by jobMutex.
    std::mutex jobMutex;
    std::stop_source* currentJob = nullptr;
    std::mutex gateMutex;
    bool closed = false;
    // Set by the worker thread as it ends.
    std::atomic<bool> finished{false};
};

namespace {

std::atomic<bool> abandonedWorker{false};

} // namespace

OCRQueue::OCRQueue(ImageStore& store, Clock& clock, OCRService::Options recognition, QObject* parent)
    : QObject(parent)
    , m_shared(std::make_shared<Worker>(store, clock, std::move(recognition), this))
{}

OCRQueue::~OCRQueue()
{
    stop();
    m_shared->close();
}

bool OCRQueue::workerAbandoned()
{
    return abandonedWorker.load();
}

bool OCRQueue::isPaused() const
{
    return m_shared->paused.load();
}

void OCRQueue::start()
{
    // A queue whose worker was abandoned is ending with its process.
    if (m_worker.joinable() || m_shared->closed)
        return;
    m_shared->finished = false;
    m_worker = std::jthread([shared = m_shared](std::stop_token stop) {
        shared->run(stop);
        shared->finished = true;
    });
}

void OCRQueue::stop()
{
    if (!m_worker.joinable())
        return;
    m_worker.request_stop();
    m_worker.join();
    m_worker = std::jthread();
}

void OCRQueue::stop(std::chrono::milliseconds bound, std::function<void()> finished)
{
    if (!m_worker.joinable()) {
        finished();
        return;
    }
    m_worker.request_stop();
    const auto deadline = std::chrono::steady_clock::now() + bound;
    auto* poll = new QTimer(this);
    poll->setInterval(10);
    connect(poll, &QTimer::timeout, this, [this, poll, deadline, finished = std::move(finished)]() mutable {
        // A second stop may have ended the worker already.
        if (m_worker.joinable()) {
            if (m_shared->finished.load()) {
                m_worker.join();
                m_worker = std::jthread();
            } else if (std::chrono::steady_clock::now() >= deadline) {
                abandonWorker();
            } else {
                return;
            }
        }
        poll->stop();
        poll->deleteLater();
        std::function<void()> done = std::move(finished);
        done();
    });
    poll->start();
}

void OCRQueue::abandonWorker()
{
    m_shared->close();
    m_worker.detach();
    abandonedWorker = true;
}

void OCRQueue::setPaused(bool paused)
{
    if (m_shared->paused.exchange(paused) == paused)
        return;
    if (paused) {
        std::lock_guard lock(m_shared->jobMutex);
        if (m_shared->currentJob)
            m_shared->currentJob->request_stop();
    }
    emit pausedChanged();
}

void OCRQueue::Worker::reportErrorLocked(const QString& message)
{
    // A cancellation has no text for the user and is never shown.
    if (message.isEmpty())
        return;
    OCRQueue* target = queue;
    QMetaObject::invokeMethod(
        target, [target, message] { emit target->errorOccurred(message); }, Qt::QueuedConnection);
}

bool OCRQueue::Worker::publishStatus()
{
    bool published = false;
    whileOpen([&] {
        try {
            const OCRQueueStatus counts = store.ocrQueueStatus();
            OCRQueue* target = queue;
            QMetaObject::invokeMethod(
                target,
                [target, counts] {
                    if (target->m_status == counts)
                        return;
                    target->m_status = counts;
                    emit target->statusChanged();
                },
                Qt::QueuedConnection);
            published = true;
        } catch (const std::exception&) {
            reportErrorLocked(currentUserMessage());
        }
    });
    return published;
}

void OCRQueue::Worker::run(std::stop_token stop)
{
    // One worker runs per library at a time, so leases held now were left by a worker that ended with
    // its process; their jobs are read again now rather than when the leases run out.
    whileOpen([&] {
        try {
            store.releaseLeftOverOCRLeases();
        } catch (const std::exception&) {
            reportErrorLocked(currentUserMessage());
        }
    });
    while (!stop.stop_requested()) {
        if (paused.load()) {
            publishStatus();
            if (!sleep(stop))
                return;
            continue;
        }

        std::optional<OCRJob> job;
        bool failed = false;
        const bool open = whileOpen([&] {
            try {
                job = store.leaseNextOCRJob(clock.now());
            } catch (const std::exception&) {
                reportErrorLocked(currentUserMessage());
                failed = true;
            }
        });
        if (!open)
            return;
        if (failed || !job) {
            if (!failed)
                publishStatus();
            if (!sleep(stop))
                return;
            continue;
        }
        // Without fresh counts the job is left to its lease, which a later lease reclaims.
        if (!publishStatus())
            continue;

        const OCRJob leased = *job;
        // Stopping the worker or pausing the queue ends the recognition part-way.
        std::stop_source jobStop;
        const std::stop_callback relay(stop, [&jobStop] { jobStop.request_stop(); });
        {
            std::lock_guard lock(jobMutex);
            currentJob = &jobStop;
            if (paused.load())
                jobStop.request_stop();
        }
        const bool recorded = closeJob(leased, jobStop.get_token());
        {
            std::lock_guard lock(jobMutex);
            currentJob = nullptr;
        }
        if (!recorded)
            continue;

        whileOpen([&] {
            OCRQueue* target = queue;
            QMetaObject::invokeMethod(
                target, [target, leased] { emit target->jobChanged(leased); }, Qt::QueuedConnection);
        });
        publishStatus();
    }
}

namespace {

// A recognition can outlast the job's lease: the recognising thread renews it, between words, once
// kLeaseRenewal has passed since the lease or the last renewal.
template <class Worker> struct LeaseKeeper {
    Worker& worker;
    const OCRJob& job;
    std::chrono::nanoseconds due;
    bool renewing = true;

    void renewWhenDue()
    {
        if (!renewing)
            return;
        worker.whileOpen([this] {
            const std::chrono::nanoseconds now = worker.clock.continuousNow();
            if (now < due)
                return;
            due = now + OCRQueue::kLeaseRenewal;
            try {
                worker.store.renewOCRLease(job, worker.clock.now());
            } catch (...) {
                // The job is left to its lease, which a later lease reclaims.
                renewing = false;
            }
        });
    }
};

} // namespace

bool OCRQueue::Worker::closeJob(const OCRJob& job, std::stop_token stop)
{
    JobOutcome outcome{JobOutcome::Kind::released, {}};
    try {
        // The stored path is checked again where the file is opened: a link must not lead outside.
        QString path;
        try {
            path = LibraryPath::resolveRelativePath(job.url.mid(root.size() + 1), root);
        } catch (const LibraryPathError&) {
            throw ImageStoreError(ImageStoreError::Code::fileOutsideLibrary);
        }
        LeaseKeeper<Worker> lease{*this, job, {}};
        if (!whileOpen([&] { lease.due = clock.continuousNow() + kLeaseRenewal; }))
            return false;
        const QString text = ocr.recognizeText(path, stop, [&lease] { lease.renewWhenDue(); });
        outcome = stop.stop_requested() ? JobOutcome{JobOutcome::Kind::released, {}}
                                        : JobOutcome{JobOutcome::Kind::complete, text};
    } catch (const CancelledError&) {
        outcome = {JobOutcome::Kind::released, {}};
    } catch (const std::exception&) {
        outcome = {JobOutcome::Kind::failed, currentUserMessage()};
    }

    // An abandoned worker records nothing: its job keeps its lease.
    if (outcome.kind == JobOutcome::Kind::complete) {
        bool written = false;
        const bool open = whileOpen([&] {
            try {
                store.completeOCRJob(job, outcome.textOrError, clock.now());
                written = true;
            } catch (const CancelledError&) {
                outcome = {JobOutcome::Kind::released, {}};
            } catch (const std::exception&) {
                outcome = {JobOutcome::Kind::failed, currentUserMessage()};
            }
        });
        if (!open)
            return false;
        if (written)
            return true;
    }
    if (outcome.kind == JobOutcome::Kind::failed) {
        bool recorded = false;
        whileOpen([&] {
            try {
                store.failOCRJob(job, outcome.textOrError, clock.now());
                recorded = true;
            } catch (const std::exception&) {
                reportErrorLocked(currentUserMessage());
            }
        });
        return recorded;
    }
    return whileOpen([&] {
        try {
            store.releaseOCRJob(job, clock.now());
        } catch (const std::exception&) {
            // A job that could not be given back returns by itself when its lease runs out.
        }
    });
}

} // namespace tessary
