#include "core/jobs/JobRetry.h"

#include <algorithm>
#include <cmath>

namespace tessary {

double JobRetry::delayAfter(qint64 attempt)
{
    // Past a thousand doublings the delay is infinite anyway; the bound keeps ldexp's exponent an int.
    return std::ldexp(1.0, int(std::clamp<qint64>(attempt, 0, 1024)));
}

JobFailure JobRetry::afterFailure(qint64 attempt, const QString& error, Timestamp now) const
{
    return JobFailure{.error = error, .availableAt = now + delayAfter(attempt), .givenUp = givesUp(attempt)};
}

} // namespace tessary
