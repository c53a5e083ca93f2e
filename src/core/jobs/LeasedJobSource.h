#pragma once

#include "core/common/Timestamp.h"
#include "core/jobs/JobRetry.h"

#include <optional>

namespace tessary {

// The persistent table a LeasedJobWorker takes its jobs from. Each lease carries a token fresh for
// every lease; a call naming a job whose lease is no longer its own (run out and leased again, or
// cancelled meanwhile) changes nothing. Job has an attempt member, counted from 1. Called on the
// worker's thread only; each call may throw, and the worker carries on.
template <class Job, class Result> class LeasedJobSource {
public:
    virtual ~LeasedJobSource() = default;

    // One worker runs per table at a time, so leases held when it starts were left by a worker that
    // ended with its process: they go back to the table now rather than when they run out.
    virtual void releaseLeftOverLeases() = 0;
    // Takes back leases that have run out, then leases the next job due at now; nothing when none is.
    virtual std::optional<Job> leaseNext(Timestamp now) = 0;
    // Extends the job's lease from now.
    virtual void renew(const Job& job, Timestamp now) = 0;
    virtual void complete(const Job& job, const Result& result, Timestamp now) = 0;
    virtual void fail(const Job& job, const JobFailure& failure, Timestamp now) = 0;
    // Gives the job back untouched: its attempt does not count.
    virtual void release(const Job& job, Timestamp now) = 0;
};

} // namespace tessary
