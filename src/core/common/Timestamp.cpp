/*
 * Converts between fractional Unix seconds and QDateTime by way of whole milliseconds, so finer
 * fractions are dropped.
 */
#include "core/common/Timestamp.h"

#include <cmath>

namespace tessary {

Timestamp Timestamp::fromDateTime(const QDateTime& dateTime)
{
    return Timestamp{static_cast<double>(dateTime.toMSecsSinceEpoch()) / 1000.0};
}

QDateTime Timestamp::toDateTime() const
{
    // Rounding keeps a product like 1233.9999 at 1234 ms, where truncation would give 1233.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(unixSeconds * 1000.0)), Qt::UTC);
}

} // namespace tessary
