/*
 * Maps date presets to their labels and back, with one fixed list of presets driving the search.
 */
#include "core/library/search/CaptureDatePreset.h"

namespace tessary {

QString CaptureDatePreset::rawValue() const
{
    switch (m_value) {
    case anyTime:
        return QStringLiteral("Any time");
    case today:
        return QStringLiteral("Today");
    case last7Days:
        return QStringLiteral("Last 7 days");
    case last30Days:
        return QStringLiteral("Last 30 days");
    case custom:
        return QStringLiteral("Custom range");
    }
    Q_UNREACHABLE();
}

std::optional<CaptureDatePreset> CaptureDatePreset::fromRawValue(QStringView rawValue)
{
    // The match is exact and case-sensitive: "Today" is found, "today" gives nothing.
    for (CaptureDatePreset preset : allCases()) {
        if (preset.rawValue() == rawValue)
            return preset;
    }
    return std::nullopt;
}

const QList<CaptureDatePreset>& CaptureDatePreset::allCases()
{
    // Built on first use and kept for the program's life, so the returned reference stays valid.
    static const QList<CaptureDatePreset> cases{anyTime, today, last7Days, last30Days, custom};
    return cases;
}

} // namespace tessary
