/*
 * Runs each pause as a sleep on its own jthread, which posts the continuation to the context's
 * thread and then marks itself finished under the mutex, so that a later call to after() can drop
 * it.
 */
#include "app/model/ClockPauses.h"

#include "core/common/Clock.h"

#include <QMetaObject>

namespace tessary {

ClockPauses::ClockPauses(Clock& clock, QObject* context)
    : m_clock(clock)
    , m_context(context)
{}

ClockPauses::~ClockPauses()
{
    std::list<Sleeper> sleepers;
    {
        // The list is moved out first because each thread takes the mutex before it ends; joining
        // them under the lock would deadlock.
        std::lock_guard lock(m_mutex);
        sleepers.swap(m_sleepers);
    }
    // Each jthread is stopped and joined as the list goes.
    for (Sleeper& sleeper : sleepers)
        sleeper.thread.request_stop();
}

void ClockPauses::after(std::chrono::nanoseconds duration, std::stop_token stop, std::function<void()> done)
{
    std::lock_guard lock(m_mutex);
    // Threads whose pause has ended are joined here, on the owner's thread, never by themselves.
    std::erase_if(m_sleepers, [](const Sleeper& sleeper) { return *sleeper.finished; });
    auto finished = std::make_shared<bool>(false);
    auto body = [this, duration, stop = std::move(stop), done = std::move(done),
                 finished](std::stop_token own) {
        // sleepFor() takes a single token, so the owner's stop and the caller's are merged into
        // one.
        std::stop_source either;
        const std::stop_callback byOwner(own, [&] { either.request_stop(); });
        const std::stop_callback byCaller(stop, [&] { either.request_stop(); });
        m_clock.sleepFor(duration, either.get_token());
        if (!own.stop_requested())
            QMetaObject::invokeMethod(m_context, done, Qt::QueuedConnection);
        std::lock_guard lock(m_mutex);
        *finished = true;
    };
    m_sleepers.push_back(Sleeper{.thread = std::jthread(std::move(body)), .finished = finished});
}

} // namespace tessary
