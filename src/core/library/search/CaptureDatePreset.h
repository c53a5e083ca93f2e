#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

namespace tessary {

// Which date window a library filter applies. Its raw value is the label the search bar shows.
class CaptureDatePreset {
public:
    enum Value { anyTime, today, last7Days, last30Days, custom };

    constexpr CaptureDatePreset(Value value)
        : m_value(value)
    {}
    constexpr operator Value() const { return m_value; }

    QString rawValue() const;
    // Exactly one of the labels, case-sensitive; nothing for any other text.
    static std::optional<CaptureDatePreset> fromRawValue(QStringView rawValue);
    // In menu order.
    static const QList<CaptureDatePreset>& allCases();

    friend size_t qHash(CaptureDatePreset value, size_t seed = 0)
    {
        return ::qHash(int(value.m_value), seed);
    }

private:
    Value m_value;
};

} // namespace tessary
