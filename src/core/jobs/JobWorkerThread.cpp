/*
 * Starts, pauses and stops one worker thread, whose loop is the run of a Shared object the thread
 * co-owns. Both a stop and a pause reach a job through the token that runStoppable hands it. The
 * bounded stop polls from a timer instead of blocking in a join; when time runs out it closes the
 * gate and detaches the thread, after which start refuses.
 */
#include "core/jobs/JobWorkerThread.h"

#include <QObject>
#include <QTimer>

namespace tessary {
namespace {

std::atomic<bool> anyWorkerAbandoned{false};

} // namespace

void JobWorkerThread::Shared::close()
{
    std::lock_guard lock(m_gateMutex);
    m_closed = true;
}

bool JobWorkerThread::Shared::isClosed()
{
    std::lock_guard lock(m_gateMutex);
    return m_closed;
}

bool JobWorkerThread::Shared::runStoppable(std::stop_token threadStop,
                                           const std::function<bool(std::stop_token)>& work)
{
    std::stop_source jobStop;
    // If the thread's stop was already requested, the callback runs right here, so the job begins
    // with its token stopped.
    const std::stop_callback relay(threadStop, [&jobStop] { jobStop.request_stop(); });
    {
        std::lock_guard lock(m_jobMutex);
        m_currentJob = &jobStop;
        // setPaused sets the flag before it takes this mutex, so a pause is either seen here or
        // finds m_currentJob and stops it.
        if (m_paused.load())
            jobStop.request_stop();
    }
    const bool result = work(jobStop.get_token());
    {
        std::lock_guard lock(m_jobMutex);
        m_currentJob = nullptr;
    }
    return result;
}

JobWorkerThread::JobWorkerThread(std::shared_ptr<Shared> shared)
    : m_shared(std::move(shared))
{}

JobWorkerThread::~JobWorkerThread()
{
    stop();
    m_shared->close();
}

bool JobWorkerThread::workerAbandoned()
{
    return anyWorkerAbandoned.load();
}

void JobWorkerThread::start()
{
    // A worker whose thread was abandoned is ending with its process.
    if (m_thread.joinable() || m_shared->isClosed())
        return;
    // Reset before the thread starts, or a bounded stop could take the last run's true for the end
    // of this one.
    m_shared->m_finished = false;
    m_thread = std::jthread([shared = m_shared](std::stop_token stop) {
        shared->run(stop);
        shared->m_finished = true;
    });
}

void JobWorkerThread::stop()
{
    if (!m_thread.joinable())
        return;
    m_thread.request_stop();
    m_thread.join();
    m_thread = std::jthread();
}

void JobWorkerThread::stop(std::chrono::milliseconds bound, QObject* context, std::function<void()> finished)
{
    if (!m_thread.joinable()) {
        finished();
        return;
    }
    m_thread.request_stop();
    const auto deadline = std::chrono::steady_clock::now() + bound;
    auto* poll = new QTimer(context);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, context,
                     [this, poll, deadline, finished = std::move(finished)]() mutable {
                         // A second stop may have ended the thread already.
                         if (m_thread.joinable()) {
                             if (m_shared->m_finished.load()) {
                                 m_thread.join();
                                 m_thread = std::jthread();
                             } else if (std::chrono::steady_clock::now() >= deadline) {
                                 abandon();
                             } else {
                                 return;
                             }
                         }
                         poll->stop();
                         poll->deleteLater();
                         // Taken out of the lambda first, so the callback survives if it deletes
                         // context and the timer with it.
                         std::function<void()> done = std::move(finished);
                         done();
                     });
    poll->start();
}

void JobWorkerThread::abandon()
{
    // Closed before the detach: this waits for a use under way, so the thread is let go only once
    // it has left the gate.
    m_shared->close();
    m_thread.detach();
    anyWorkerAbandoned = true;
}

bool JobWorkerThread::setPaused(bool paused)
{
    if (m_shared->m_paused.exchange(paused) == paused)
        return false;
    if (paused) {
        std::lock_guard lock(m_shared->m_jobMutex);
        if (m_shared->m_currentJob)
            m_shared->m_currentJob->request_stop();
    }
    return true;
}

} // namespace tessary
