#include "core/library/ocr/OCRQueue.h"

#include "core/common/Clock.h"
#include "core/common/UserMessage.h"
#include "core/library/LibraryPath.h"
#include "core/library/LibraryPathError.h"
#include "core/library/store/ImageStore.h"
#include "core/library/store/ImageStoreError.h"
#include "platform/common/Error.h"

#include <QMetaObject>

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

OCRQueue::OCRQueue(ImageStore& store, Clock& clock, OCRService::Options recognition, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_clock(clock)
    , m_ocr(std::move(recognition))
{}

OCRQueue::~OCRQueue()
{
    stop();
}

void OCRQueue::start()
{
    if (m_worker.joinable())
        return;
    m_worker = std::jthread([this](std::stop_token stop) { runWorker(stop); });
}

void OCRQueue::stop()
{
    if (!m_worker.joinable())
        return;
    m_worker.request_stop();
    m_worker.join();
    m_worker = std::jthread();
}

void OCRQueue::setPaused(bool paused)
{
    if (m_paused.exchange(paused) == paused)
        return;
    if (paused) {
        std::lock_guard lock(m_jobMutex);
        if (m_currentJob)
            m_currentJob->request_stop();
    }
    emit pausedChanged();
}

void OCRQueue::reportError(const QString& message)
{
    // A cancellation has no text for the user and is never shown.
    if (message.isEmpty())
        return;
    QMetaObject::invokeMethod(
        this, [this, message] { emit errorOccurred(message); }, Qt::QueuedConnection);
}

bool OCRQueue::publishStatus()
{
    try {
        const OCRQueueStatus counts = m_store.ocrQueueStatus();
        QMetaObject::invokeMethod(
            this,
            [this, counts] {
                if (m_status == counts)
                    return;
                m_status = counts;
                emit statusChanged();
            },
            Qt::QueuedConnection);
        return true;
    } catch (const std::exception&) {
        reportError(currentUserMessage());
        return false;
    }
}

void OCRQueue::runWorker(std::stop_token stop)
{
    while (!stop.stop_requested()) {
        if (m_paused.load()) {
            publishStatus();
            if (!m_clock.sleepFor(kIdlePause, stop))
                return;
            continue;
        }

        std::optional<OCRJob> job;
        try {
            job = m_store.leaseNextOCRJob(m_clock.now());
        } catch (const std::exception&) {
            reportError(currentUserMessage());
            if (!m_clock.sleepFor(kIdlePause, stop))
                return;
            continue;
        }
        if (!job) {
            publishStatus();
            if (!m_clock.sleepFor(kIdlePause, stop))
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
            std::lock_guard lock(m_jobMutex);
            m_currentJob = &jobStop;
            if (m_paused.load())
                jobStop.request_stop();
        }
        const bool recorded = closeJob(leased, jobStop.get_token());
        {
            std::lock_guard lock(m_jobMutex);
            m_currentJob = nullptr;
        }
        if (!recorded)
            continue;

        QMetaObject::invokeMethod(
            this, [this, leased] { emit jobChanged(leased); }, Qt::QueuedConnection);
        publishStatus();
    }
}

// A recognition can outlast the job's lease: the recognising thread renews it, between words, once
// kLeaseRenewal has passed since the lease or the last renewal.
struct OCRQueue::LeaseKeeper {
    OCRQueue& queue;
    const OCRJob& job;
    std::chrono::nanoseconds due = queue.m_clock.continuousNow() + kLeaseRenewal;
    bool renewing = true;

    void renewWhenDue()
    {
        const std::chrono::nanoseconds now = queue.m_clock.continuousNow();
        if (!renewing || now < due)
            return;
        due = now + kLeaseRenewal;
        try {
            queue.m_store.renewOCRLease(job, queue.m_clock.now());
        } catch (...) {
            // The job is left to its lease, which a later lease reclaims.
            renewing = false;
        }
    }
};

bool OCRQueue::closeJob(const OCRJob& job, std::stop_token stop)
{
    JobOutcome outcome{JobOutcome::Kind::released, {}};
    try {
        // The stored path is checked again where the file is opened: a link must not lead outside.
        const QString root = m_store.root();
        QString path;
        try {
            path = LibraryPath::resolveRelativePath(job.url.mid(root.size() + 1), root);
        } catch (const LibraryPathError&) {
            throw ImageStoreError(ImageStoreError::Code::fileOutsideLibrary);
        }
        LeaseKeeper lease{*this, job};
        const QString text = m_ocr.recognizeText(path, stop, [&lease] { lease.renewWhenDue(); });
        outcome = stop.stop_requested() ? JobOutcome{JobOutcome::Kind::released, {}}
                                        : JobOutcome{JobOutcome::Kind::complete, text};
    } catch (const CancelledError&) {
        outcome = {JobOutcome::Kind::released, {}};
    } catch (const std::exception&) {
        outcome = {JobOutcome::Kind::failed, currentUserMessage()};
    }

    if (outcome.kind == JobOutcome::Kind::complete) {
        try {
            m_store.completeOCRJob(job, outcome.textOrError, m_clock.now());
            return true;
        } catch (const CancelledError&) {
            outcome = {JobOutcome::Kind::released, {}};
        } catch (const std::exception&) {
            outcome = {JobOutcome::Kind::failed, currentUserMessage()};
        }
    }
    if (outcome.kind == JobOutcome::Kind::failed) {
        try {
            m_store.failOCRJob(job, outcome.textOrError, m_clock.now());
        } catch (const std::exception&) {
            reportError(currentUserMessage());
            return false;
        }
        return true;
    }
    try {
        m_store.releaseOCRJob(job, m_clock.now());
    } catch (const std::exception&) {
        // A job that could not be given back returns by itself when its lease runs out.
    }
    return true;
}

} // namespace tessary
