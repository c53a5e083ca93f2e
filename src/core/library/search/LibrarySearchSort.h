#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

namespace tessary {

// The order of library search hits. Its raw value is the label the search bar shows.
class LibrarySearchSort {
public:
    enum Value { newest, oldest, relevance };

    constexpr LibrarySearchSort(Value value)
        : m_value(value)
    {}
    constexpr operator Value() const { return m_value; }

    QString rawValue() const;
    // Exactly one of the labels, case-sensitive; nothing for any other text.
    static std::optional<LibrarySearchSort> fromRawValue(QStringView rawValue);
    // In menu order.
    static const QList<LibrarySearchSort>& allCases();

    friend size_t qHash(LibrarySearchSort value, size_t seed = 0)
    {
        return ::qHash(int(value.m_value), seed);
    }

private:
    Value m_value;
};

} // namespace tessary
