#pragma once

#include <QDateTime>
#include <compare>

namespace tessary {

// A point in time as seconds since 1970-01-01 UTC, the form the database stores.
// JSON files store the same instant as seconds since 2001-01-01 UTC (referenceSeconds).
struct Timestamp {
    // Seconds between 1970-01-01 and 2001-01-01 UTC.
    static constexpr double kReferenceOffset = 978307200.0;

    double unixSeconds = 0;

    static constexpr Timestamp fromUnixSeconds(double seconds) { return Timestamp{seconds}; }
    static constexpr Timestamp fromReferenceSeconds(double seconds)
    {
        return Timestamp{seconds + kReferenceOffset};
    }
    static Timestamp fromDateTime(const QDateTime& dateTime);

    constexpr double referenceSeconds() const { return unixSeconds - kReferenceOffset; }
    QDateTime toDateTime() const;

    constexpr Timestamp operator+(double seconds) const { return Timestamp{unixSeconds + seconds}; }
    constexpr auto operator<=>(const Timestamp&) const = default;
};

} // namespace tessary
