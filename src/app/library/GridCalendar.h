#pragma once

#include "core/common/Timestamp.h"

#include <QTimeZone>

#include <functional>

namespace tessary {

// The calendar the grid dates captures by: "Today", "Yesterday", the time shown on today's cards.
struct GridCalendar {
    std::function<Timestamp()> now;
    std::function<QTimeZone()> timeZone;
};

} // namespace tessary
