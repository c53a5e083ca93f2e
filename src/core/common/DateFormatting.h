#pragma once

#include "core/common/Timestamp.h"

#include <QString>

namespace tessary {

// Dates as the user's locale writes them, in the local time zone.
class DateFormatting {
public:
    // The abbreviated date with the short time, e.g. "Jan 5, 2024, 3:04 PM" in English (US).
    static QString abbreviatedDateShortTime(Timestamp when);
    // The abbreviated date alone, e.g. "Jan 5, 2024", and the short time alone, e.g. "3:04 PM".
    static QString abbreviatedDate(Timestamp when);
    static QString shortTime(Timestamp when);
};

} // namespace tessary
