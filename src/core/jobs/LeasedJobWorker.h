#pragma once

#include "core/common/Clock.h"
#include "core/common/UserMessage.h"
#include "core/jobs/JobRetry.h"
#include "core/jobs/JobWorkerThread.h"
#include "core/jobs/LeasedJobSource.h"
#include "platform/common/Error.h"

#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tessary {

// Works the jobs of a persistent table one at a time on a thread of its own: leases the next job due,
// keeps its lease alive while the work runs, and records what the work left: its result, a failure
// (tried again later by the retry policy, or given up), or, when the work was stopped, the job given
// back. With nothing due, or while paused, it waits idlePause on the clock and looks again.
//
// Stopping the worker or pausing it stops the work under way through its stop token. Everything the
// owner lends (the source, the clock, the events) is used under the thread's gate only, so an abandoned
// thread touches none of it; the work function is the thread's own and must keep what it uses alive.
template <class Job, class Result> class LeasedJobWorker : public JobWorkerThread {
public:
    using Source = LeasedJobSource<Job, Result>;
    // Does one job. heartbeat, called on the working thread as often as the work can (it renews the
    // lease when due), must not be called after the work returned. Throws CancelledError when stopped,
    // anything else to fail the attempt with its user message.
    using Work =
        std::function<Result(const Job& job, std::stop_token stop, const std::function<void()>& heartbeat)>;

    struct Options {
        std::chrono::nanoseconds idlePause;
        // How long after the lease, or its last renewal, a heartbeat renews it.
        std::chrono::nanoseconds leaseRenewal;
        JobRetry retry = {};
    };
    // Told on the worker's thread, under the gate; each may be empty.
    struct Events {
        // The table may have changed (idle, a job leased, a job closed). Answers false when its owner
        // could not take note (then a job just leased is left to its lease, which a later lease reclaims).
        std::function<bool()> changed = {};
        // A leased job was closed (or given back).
        std::function<void(const Job&)> closed = {};
        // The text a user sees for a failure of the worker (never empty: cancellations are not told).
        std::function<void(const QString&)> error = {};
    };

    LeasedJobWorker(Source& source, Clock& clock, Work work, Options options, Events events = {})
        : JobWorkerThread(std::make_shared<State>(source, clock, std::move(work), options, std::move(events)))
    {}

private:
    struct State;
};

template <class Job, class Result>
struct LeasedJobWorker<Job, Result>::State final : JobWorkerThread::Shared {
    State(Source& source, Clock& clock, Work work, Options options, Events events)
        : source(source)
        , clock(clock)
        , work(std::move(work))
        , options(options)
        , events(std::move(events))
    {}

    // Renews the job's lease, at a heartbeat, once leaseRenewal has passed since the lease or the last
    // renewal; a renewal that fails is not tried again, and the job is left to its lease.
    struct Heartbeat {
        State& state;
        const Job& job;
        std::chrono::nanoseconds due{};
        bool renewing = true;

        void beat()
        {
            if (!renewing)
                return;
            state.whileOpen([this] {
                const std::chrono::nanoseconds now = state.clock.continuousNow();
                if (now < due)
                    return;
                due = now + state.options.leaseRenewal;
                try {
                    state.source.renew(job, state.clock.now());
                } catch (...) {
                    renewing = false;
                }
            });
        }
    };

    void run(std::stop_token stop) override
    {
        whileOpen([&] {
            try {
                source.releaseLeftOverLeases();
            } catch (const std::exception&) {
                reportErrorLocked(currentUserMessage());
            }
        });
        while (!stop.stop_requested()) {
            if (isPaused()) {
                tellChanged();
                if (!clock.sleepFor(options.idlePause, stop))
                    return;
                continue;
            }

            std::optional<Job> job;
            bool failed = false;
            const bool open = whileOpen([&] {
                try {
                    job = source.leaseNext(clock.now());
                } catch (const std::exception&) {
                    reportErrorLocked(currentUserMessage());
                    failed = true;
                }
            });
            if (!open)
                return;
            if (failed || !job) {
                if (!failed)
                    tellChanged();
                if (!clock.sleepFor(options.idlePause, stop))
                    return;
                continue;
            }
            if (!tellChanged())
                continue;

            const Job leased = *job;
            if (!runStoppable(stop, [&](std::stop_token jobStop) { return closeJob(leased, jobStop); }))
                continue;
            whileOpen([&] {
                if (events.closed)
                    events.closed(leased);
            });
            tellChanged();
        }
    }

    bool tellChanged()
    {
        bool told = false;
        whileOpen([&] { told = !events.changed || events.changed(); });
        return told;
    }

    // Under the gate.
    void reportErrorLocked(const QString& message)
    {
        if (!message.isEmpty() && events.error)
            events.error(message);
    }

    // Works the job and records what the work left; answers false when nothing could be recorded.
    bool closeJob(const Job& job, std::stop_token stop)
    {
        enum class Kind { complete, failed, released } kind = Kind::released;
        std::optional<Result> result;
        QString error;
        Heartbeat heartbeat{*this, job};
        if (!whileOpen([&] { heartbeat.due = clock.continuousNow() + options.leaseRenewal; }))
            return false;
        try {
            Result done = work(job, stop, [&heartbeat] { heartbeat.beat(); });
            if (!stop.stop_requested()) {
                result = std::move(done);
                kind = Kind::complete;
            }
        } catch (const CancelledError&) {
            kind = Kind::released;
        } catch (const std::exception&) {
            kind = Kind::failed;
            error = currentUserMessage();
        }

        // An abandoned thread records nothing: its job keeps its lease.
        if (kind == Kind::complete) {
            bool written = false;
            const bool open = whileOpen([&] {
                try {
                    source.complete(job, *result, clock.now());
                    written = true;
                } catch (const CancelledError&) {
                    kind = Kind::released;
                } catch (const std::exception&) {
                    kind = Kind::failed;
                    error = currentUserMessage();
                }
            });
            if (!open)
                return false;
            if (written)
                return true;
        }
        if (kind == Kind::failed) {
            bool recorded = false;
            whileOpen([&] {
                try {
                    const Timestamp now = clock.now();
                    source.fail(job, options.retry.afterFailure(job.attempt, error, now), now);
                    recorded = true;
                } catch (const std::exception&) {
                    reportErrorLocked(currentUserMessage());
                }
            });
            return recorded;
        }
        return whileOpen([&] {
            try {
                source.release(job, clock.now());
            } catch (const std::exception&) {
                // A job that could not be given back returns by itself when its lease runs out.
            }
        });
    }

    Source& source;
    Clock& clock;
    const Work work;
    const Options options;
    const Events events;
};

} // namespace tessary
