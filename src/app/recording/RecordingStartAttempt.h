#pragma once

#include "app/recording/RecordingService.h"
#include "core/common/Clock.h"
#include "core/common/Pending.h"
#include "platform/common/Error.h"

#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <utility>

namespace tessary {

// One attempt to start a recording, from the request to the first frame. Its steps wait on the main thread
// for an answer (the alert's, the selector's, the options sheet's, each second of the countdown) or for work
// elsewhere (the staging, the opening of the stream). A cancel requests its stop: the wait under way ends at
// once with CancelledError, and work under way is checked when it comes back.
struct RecordingService::StartAttempt {
    std::stop_source stop;
    // From the options' confirmation on, a cancel waits for the start to be called off.
    bool confirmed = false;
    // The recording began, or the start was called off.
    bool ended = false;
    // A copy of the target taken at the confirmation: a cancel clears the service's own.
    RecordingSelector::Target target;
    // The options sheet's Start Recording, while the options are awaited.
    std::function<void()> confirm;
    // The second of the countdown under way, if any.
    std::unique_ptr<ClockTimer> timer;

    bool stopped() const { return stop.stop_requested(); }
    void throwIfStopped() const { tessary::throwIfStopped(stop.get_token()); }

    // Hands ask the answer of a wait; the Pending is answered by the first of that answer and a cancel.
    template <class T> Pending<T> wait(const std::function<void(std::function<void(Outcome<T>)>)>& ask)
    {
        Promise<T> promise;
        auto answered = std::make_shared<bool>(false);
        std::function<void(Outcome<T>)> answer = [promise, answered](Outcome<T> outcome) {
            if (!std::exchange(*answered, true))
                promise.finish(std::move(outcome));
        };
        m_interrupt = [answer] { answer(Outcome<T>::failure(std::make_exception_ptr(CancelledError()))); };
        ask(answer);
        return promise.pending();
    }

    // Requests the stop and ends the wait under way.
    void cancel()
    {
        stop.request_stop();
        timer.reset();
        confirm = nullptr;
        if (const std::function<void()> interrupt = std::exchange(m_interrupt, nullptr))
            interrupt();
    }

private:
    std::function<void()> m_interrupt;
};

} // namespace tessary
