#pragma once

#include "core/common/Timestamp.h"

#include <QString>

namespace tessary {

// How a job whose attempt failed is recorded: due again when availableAt comes, or given up.
struct JobFailure {
    QString error; // the text a user sees
    Timestamp availableAt;
    bool givenUp = false;

    friend bool operator==(const JobFailure&, const JobFailure&) = default;
};

// A failed attempt is tried again after a delay that doubles each time (2 s after the first, then 4 s,
// 8 s…), so a job that fails for a passing reason gets another chance without a broken one keeping the
// worker busy; the attempt numbered maxAttempts is the last.
struct JobRetry {
    qint64 maxAttempts = 3;

    // Seconds to wait after the attempt (counted from 1) failed.
    static double delayAfter(qint64 attempt);
    bool givesUp(qint64 attempt) const { return attempt >= maxAttempts; }
    JobFailure afterFailure(qint64 attempt, const QString& error, Timestamp now) const;
};

} // namespace tessary
