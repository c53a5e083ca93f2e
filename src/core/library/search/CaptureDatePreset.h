#pragma once

#include "core/common/RawValues.h"

namespace tessary {

struct CaptureDatePresetCases {
    enum Value { anyTime, today, last7Days, last30Days, custom };
    // In menu order.
    static constexpr auto texts = rawValues<Value>({
        {anyTime, u"Any time"},
        {today, u"Today"},
        {last7Days, u"Last 7 days"},
        {last30Days, u"Last 30 days"},
        {custom, u"Custom range"},
    });
};

// Which date window a library filter applies. Its raw value is the label the search bar shows.
using CaptureDatePreset = RawValueEnum<CaptureDatePresetCases>;

} // namespace tessary
