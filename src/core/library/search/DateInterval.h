#pragma once

#include "core/common/Timestamp.h"

namespace tessary {

// A half-open window of time: start included, end excluded.
struct DateInterval {
    Timestamp start;
    Timestamp end;

    constexpr bool contains(Timestamp date) const { return start <= date && date < end; }

    friend constexpr bool operator==(const DateInterval&, const DateInterval&) = default;
};

} // namespace tessary
