#include "core/common/SerialExecutor.h"

namespace tessary {

SerialExecutor::SerialExecutor()
    : m_thread([this] { runTasks(); })
{}

SerialExecutor::~SerialExecutor()
{
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void SerialExecutor::post(Task task)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void SerialExecutor::runTasks()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_closing || !m_tasks.empty(); });
        // Closing ends the thread only once the queue is empty: nothing submitted is lost.
        if (m_tasks.empty())
            return;
        {
            Task task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            // The task catches what the work throws; its captures are released outside the lock.
            task();
        }
        lock.lock();
    }
}

} // namespace tessary
