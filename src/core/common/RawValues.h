#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tessary {

// One case of an enum and its fixed text.
template <class Enum> struct RawValue {
    Enum value;
    std::u16string_view text;
};

namespace RawValuesDetail {

// Whether value is a named case of its enum. GCC and Clang write the template argument into the
// function's signature by name, "[... value = tessary::MediaKind::image]", and any other value as a
// cast, "(tessary::MediaKind)2"; an enum in an unnamed namespace is "(anonymous namespace)::Shade::light".
template <auto value> constexpr bool isNamedCase()
{
    const std::string_view signature = __PRETTY_FUNCTION__;
    std::size_t end = signature.rfind(']');
    if (end == std::string_view::npos)
        return false;
    while (end > 0 && signature[end - 1] >= '0' && signature[end - 1] <= '9')
        --end;
    if (end > 0 && signature[end - 1] == '-')
        --end;
    return end > 0 && signature[end - 1] != ')';
}

// Not constexpr on purpose: reaching one while a table is built stops the build, naming the fault.
void entriesMustFollowTheEnumsDeclarationOrder();
void eachCaseNeedsADifferentText();

} // namespace RawValuesDetail

// The fixed texts of one enum (what the database or JSON stores, or what a label shows), written once
// as a table. Built by rawValues() below, which checks while compiling that the table lists every case
// once, in declaration order, so a case added to the enum without a text does not build.
template <class Enum, std::size_t count> class RawValues {
public:
    QString text(Enum value) const
    {
        const auto index = std::size_t(value);
        Q_ASSERT(index < count);
        const std::u16string_view text = m_entries[index].text;
        // The literal lives as long as the program, so the string need not copy it.
        return QString::fromRawData(reinterpret_cast<const QChar*>(text.data()), qsizetype(text.size()));
    }

    // Exact and case-sensitive; nothing for any other text.
    std::optional<Enum> value(QStringView text) const
    {
        for (const RawValue<Enum>& entry : m_entries) {
            if (QStringView(entry.text) == text)
                return entry.value;
        }
        return std::nullopt;
    }

    // Every case, in declaration order.
    constexpr std::array<Enum, count> cases() const
    {
        std::array<Enum, count> values{};
        for (std::size_t i = 0; i < count; ++i)
            values[i] = m_entries[i].value;
        return values;
    }

private:
    template <class E, std::size_t n> friend consteval RawValues<E, n> rawValues(const RawValue<E> (&)[n]);

    std::array<RawValue<Enum>, count> m_entries{};
};

// The table of Enum, one entry per case in declaration order:
//
//     inline constexpr auto mediaKindTexts = rawValues<MediaKind>({
//         {MediaKind::image, u"image"},
//         {MediaKind::video, u"video"},
//     });
template <class Enum, std::size_t count>
consteval RawValues<Enum, count> rawValues(const RawValue<Enum> (&entries)[count])
{
    // The first and last cases must be seen as named, so that the check below cannot pass vacuously.
    static_assert(RawValuesDetail::isNamedCase<Enum(0)>() && RawValuesDetail::isNamedCase<Enum(count - 1)>(),
                  "cannot tell the cases of this enum apart; it must count from 0 without gaps");
    static_assert(!RawValuesDetail::isNamedCase<Enum(count)>(),
                  "every case of the enum needs an entry in its raw-value table");
    RawValues<Enum, count> table;
    for (std::size_t i = 0; i < count; ++i) {
        if (entries[i].value != Enum(i))
            RawValuesDetail::entriesMustFollowTheEnumsDeclarationOrder();
        for (std::size_t j = 0; j < i; ++j) {
            if (entries[j].text == entries[i].text)
                RawValuesDetail::eachCaseNeedsADifferentText();
        }
        table.m_entries[i] = entries[i];
    }
    return table;
}

// A value of a closed set that converts to and from its raw value, as a small class wrapping a plain
// enum so that callers write LibrarySearchSort::newest. Cases declares `enum Value` and its table:
//
//     struct LibrarySearchSortCases {
//         enum Value { newest, oldest, relevance };
//         static constexpr auto texts = rawValues<Value>({{newest, u"Newest first"}, ...});
//     };
//     using LibrarySearchSort = RawValueEnum<LibrarySearchSortCases>;
template <class Cases> class RawValueEnum : public Cases {
public:
    using Value = typename Cases::Value;

    constexpr RawValueEnum(Value value)
        : m_value(value)
    {}
    constexpr operator Value() const { return m_value; }

    QString rawValue() const { return Cases::texts.text(m_value); }
    // Exactly one of the texts, case-sensitive; nothing for any other text.
    static std::optional<RawValueEnum> fromRawValue(QStringView rawValue)
    {
        return Cases::texts.value(rawValue);
    }
    // In the order of the table.
    static const QList<RawValueEnum>& allCases()
    {
        static constexpr auto values = Cases::texts.cases();
        static const QList<RawValueEnum> cases(values.begin(), values.end());
        return cases;
    }

    friend size_t qHash(RawValueEnum value, size_t seed = 0) { return ::qHash(int(value.m_value), seed); }

private:
    Value m_value;
};

} // namespace tessary
