#pragma once

#include "core/common/Timestamp.h"

#include <QString>

namespace tessary {

// Dates as the user's locale writes them, in the local time zone.
class DateFormatting {
public:
    // The abbreviated date with the short time, e.g. "Jan 5, 2024, 3:04 PM" in English (US).
    static QString abbreviatedDateShortTime(Timestamp when);
};

} // namespace tessary
