#pragma once

#include "core/common/Pending.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace tessary {

// Runs submitted work one call at a time, in the order submitted, on a thread of its own. Each service
// that the application calls off the main thread gets one, so the service's calls never overlap and
// the main thread never waits for them:
//
//     run(m_libraryExecutor, [&store, id] { return store.loadImage(id); })
//         .then(this, [this](auto loaded) {
//             try {
//                 show(loaded.value());
//             } catch (...) {
//                 showError(currentUserMessage());
//             }
//         });
//
// The work runs on the executor's thread, the continuation on the context's thread; what either
// captures may be destroyed on either thread.
class SerialExecutor {
public:
    SerialExecutor();
    // Runs the work already submitted, then ends the thread. Must not be destroyed by its own work.
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    using Task = detail::UniqueFunction<void()>;
    // Queues work that answers no thread: a step of longer work that hands its outcome on itself. It
    // must catch what it throws.
    void post(Task task);

private:
    void runTasks();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Task> m_tasks;
    bool m_closing = false;
    // Last, so the thread starts once everything it uses exists.
    std::thread m_thread;
};

// Queues work (any callable taking nothing, returning T or void) on the executor. Whatever it returns
// or throws reaches the continuation given to then() as an Outcome<T>.
template <class Work> [[nodiscard]] Pending<detail::ResultOf<Work>> run(SerialExecutor& executor, Work&& work)
{
    using T = detail::ResultOf<Work>;
    auto delivery = std::make_shared<detail::Delivery<T>>();
    executor.post([delivery, work = std::forward<Work>(work)]() mutable {
        delivery->finish(detail::outcomeOf<T>(work));
    });
    return Pending<T>(std::move(delivery));
}

} // namespace tessary
