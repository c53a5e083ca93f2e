#pragma once

#include "core/common/Timestamp.h"

#include <QString>
#include <QTimeZone>

namespace tessary {

// Dates as the user's locale writes them, in the local time zone unless a zone is given.
class DateFormatting {
public:
    // The abbreviated date with the short time, e.g. "Jan 5, 2024, 3:04 PM" in English (US).
    static QString abbreviatedDateShortTime(Timestamp when);
    // The abbreviated date alone, e.g. "Jan 5, 2024".
    static QString abbreviatedDate(Timestamp when, const QTimeZone& zone = QTimeZone::systemTimeZone());
    // The date with the wide month name, e.g. "January 5, 2024".
    static QString longDate(Timestamp when, const QTimeZone& zone = QTimeZone::systemTimeZone());
    // The short time alone, e.g. "3:04 PM".
    static QString shortTime(Timestamp when, const QTimeZone& zone = QTimeZone::systemTimeZone());
};

} // namespace tessary
