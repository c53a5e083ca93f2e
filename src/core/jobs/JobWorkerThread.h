#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

class QObject;

namespace tessary {

// The thread of a worker that takes one job at a time, and what its owner controls it by: start,
// stop, pause. A job's work may not stop in every phase (a library call that ignores the stop), so a
// stop may end without the thread: the thread is then abandoned. It keeps what it needs alive by
// itself (the Shared state) and may still run, but what it reaches through the gate it never touches
// again.
class JobWorkerThread {
public:
    // Everything the thread uses, shared with it, so an abandoned thread outlives its owner.
    class Shared {
    public:
        virtual ~Shared() = default;

        // Runs until stop is requested.
        virtual void run(std::stop_token stop) = 0;

        // Runs use under the gate, unless the gate is closed; answers whether it ran. What the owner
        // lends the thread (a store, a clock, its own object) is used only this way, so closing the gate
        // leaves the thread nothing of the owner's to touch.
        template <class Use> bool whileOpen(Use&& use)
        {
            std::lock_guard lock(m_gateMutex);
            if (m_closed)
                return false;
            use();
            return true;
        }
        // Waits for a use under way.
        void close();
        bool isClosed();

        bool isPaused() const { return m_paused.load(); }
        // Runs work with a stop token that stopping the thread or pausing requests.
        bool runStoppable(std::stop_token threadStop, const std::function<bool(std::stop_token)>& work);

    private:
        friend class JobWorkerThread;

        std::atomic<bool> m_paused{false};
        // Stops the job under way, when there is one; guarded by m_jobMutex.
        std::mutex m_jobMutex;
        std::stop_source* m_currentJob = nullptr;
        std::mutex m_gateMutex;
        bool m_closed = false;
        // Set by the thread as it ends.
        std::atomic<bool> m_finished{false};
    };

    explicit JobWorkerThread(std::shared_ptr<Shared> shared);
    // Stops the thread first and closes the gate.
    ~JobWorkerThread();
    JobWorkerThread(const JobWorkerThread&) = delete;
    JobWorkerThread& operator=(const JobWorkerThread&) = delete;

    // Starts the thread unless it runs already.
    void start();
    // Ends the thread and waits for it.
    void stop();
    // Asks the thread to end and calls finished on context's thread once it has, without blocking that
    // thread; after bound a thread still running is abandoned and finished called all the same.
    // Called on context's thread; this object lives as long as context, whose child the wait is.
    void stop(std::chrono::milliseconds bound, QObject* context, std::function<void()> finished);
    bool isRunning() const { return m_thread.joinable(); }
    // Whether this process left a worker thread running; such a process ends without running the
    // destructors of static objects, which the thread may still use.
    static bool workerAbandoned();

    // A job under way is stopped; nothing new is started until resumed. Answers whether it changed.
    bool setPaused(bool paused);
    bool isPaused() const { return m_shared->isPaused(); }

private:
    void abandon();

    std::shared_ptr<Shared> m_shared;
    std::jthread m_thread;
};

} // namespace tessary
