#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tessary {

class Clock;

// The fixed pauses of a main-thread controller, taken on the injectable clock: each pause sleeps on a
// thread of its own and then continues on the context's thread, so neither the window nor the other
// pauses wait for it. Destroying the owner stops every pause; their continuations are then dropped.
class ClockPauses {
public:
    ClockPauses(Clock& clock, QObject* context);
    ~ClockPauses();
    ClockPauses(const ClockPauses&) = delete;
    ClockPauses& operator=(const ClockPauses&) = delete;

    // Sleeps for duration, cut short when stop is requested, then calls done on the context's thread.
    // done runs in either case; it checks its own stop where a stopped pause must change nothing.
    void after(std::chrono::nanoseconds duration, std::stop_token stop, std::function<void()> done);

private:
    struct Sleeper {
        std::jthread thread;
        std::shared_ptr<bool> finished;
    };

    Clock& m_clock;
    QObject* m_context;
    std::mutex m_mutex;
    std::list<Sleeper> m_sleepers;
};

} // namespace tessary
