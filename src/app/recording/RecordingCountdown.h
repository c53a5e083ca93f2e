#pragma once

#include "app/recording/RecordingService.h"
#include "core/common/Clock.h"

#include <QMetaObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

namespace tessary {

// One run of the countdown and start of a recording. A cancel requests its stop: a one-second wait under
// way ends at once, and the staging and the opening of the stream notice it when they come back. The
// service keeps the last one after it has ended.
struct RecordingService::Countdown {
    std::stop_source stop;
    // A copy of the target taken at the confirmation: a cancel clears the service's own.
    RecordingSelector::Target target;
    // The one-second wait under way, if any.
    std::unique_ptr<ClockTimer> timer;
    bool ended = false;
    std::vector<std::function<void()>> waiters;

    // abort runs later on the context's thread when a wait was under way.
    void cancel(QObject* context, std::function<void(std::exception_ptr)> abort)
    {
        stop.request_stop();
        if (!timer)
            return;
        timer.reset();
        QMetaObject::invokeMethod(
            context, [abort = std::move(abort)] { abort(std::make_exception_ptr(CancelledError())); },
            Qt::QueuedConnection);
    }

    // then runs later on the context's thread, once the run has ended.
    void whenEnded(QObject* context, std::function<void()> then)
    {
        if (!ended) {
            waiters.push_back(std::move(then));
            return;
        }
        QMetaObject::invokeMethod(context, std::move(then), Qt::QueuedConnection);
    }

    void end(QObject* context)
    {
        if (ended)
            return;
        ended = true;
        timer.reset();
        for (std::function<void()>& waiter : std::exchange(waiters, {}))
            QMetaObject::invokeMethod(context, std::move(waiter), Qt::QueuedConnection);
    }
};

} // namespace tessary
