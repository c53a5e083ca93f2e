#include "core/common/UuidText.h"

#include <QHashFunctions>
#include <QSharedData>

#include <array>
#include <span>
#include <utility>

namespace tessary {

struct UuidText::Verbatim : QSharedData {
    explicit Verbatim(const QString& t)
        : text(t)
    {}
    const QString text;
};

namespace {

constexpr qsizetype kUuidLength = 36;

constexpr bool isHyphenAt(qsizetype index)
{
    return index == 8 || index == 13 || index == 18 || index == 23;
}

// Each code's value as an upper-case hexadecimal digit, or -1.
constexpr std::array<qint8, 256> kUpperHexValues = [] {
    std::array<qint8, 256> values{};
    values.fill(-1);
    for (int c = '0'; c <= '9'; ++c)
        values[size_t(c)] = qint8(c - '0');
    for (int c = 'A'; c <= 'F'; ++c)
        values[size_t(c)] = qint8(c - 'A' + 10);
    return values;
}();

// Where the 32 digits stand, around the four hyphens.
constexpr std::array<quint8, 32> kDigitPositions = [] {
    std::array<quint8, 32> positions{};
    size_t digit = 0;
    for (quint8 i = 0; i < kUuidLength; ++i)
        if (!isHyphenAt(i))
            positions[digit++] = i;
    return positions;
}();

// The 16 bytes of a canonical upper-case UUID text, most significant first; nothing for any other text.
// Its characters are UTF-16 code units or UTF-8 bytes: a UUID's are all ASCII. Whole libraries of ids
// are read through here, so the digits are read without a branch each.
template <class Text> std::optional<std::pair<quint64, quint64>> uuidBytes(Text text)
{
    if (text.size() != kUuidLength || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return std::nullopt;
    quint64 halves[2] = {0, 0};
    int invalid = 0;
    for (size_t digit = 0; digit < kDigitPositions.size(); ++digit) {
        const auto c = quint32(text[kDigitPositions[digit]]);
        const int value = c < kUpperHexValues.size() ? kUpperHexValues[c] : -1;
        invalid |= value;
        quint64& half = halves[digit / 16];
        half = (half << 4) | quint64(value & 0xF);
    }
    if (invalid < 0)
        return std::nullopt;
    return std::pair(halves[0], halves[1]);
}

std::span<const char16_t> utf16Of(QStringView text)
{
    return std::span(text.utf16(), size_t(text.size()));
}

} // namespace

UuidText::UuidText(const QString& text)
{
    if (!holdCompactly(uuidBytes(utf16Of(text))))
        holdVerbatim(text);
}

UuidText UuidText::fromUtf8(QByteArrayView text)
{
    UuidText made;
    if (!made.holdCompactly(
            uuidBytes(std::span(reinterpret_cast<const uchar*>(text.data()), size_t(text.size())))))
        made.holdVerbatim(text.isNull() ? QString() : QString::fromUtf8(text));
    return made;
}

bool UuidText::holdCompactly(std::optional<std::pair<quint64, quint64>> bytes)
{
    if (!bytes || (bytes->second & kVariantMask) != kStandardVariant)
        return false;
    m_first.high = bytes->first;
    m_low = bytes->second;
    return true;
}

void UuidText::holdVerbatim(const QString& text)
{
    m_first.verbatim = new Verbatim(text);
    m_first.verbatim->ref.ref();
}

UuidText::UuidText(const UuidText& other)
    : m_first(other.m_first)
    , m_low(other.m_low)
{
    if (!isCompact() && m_first.verbatim)
        m_first.verbatim->ref.ref();
}

UuidText::UuidText(UuidText&& other) noexcept
    : m_first(std::exchange(other.m_first, First{}))
    , m_low(std::exchange(other.m_low, 0))
{}

UuidText& UuidText::operator=(UuidText other) noexcept
{
    std::swap(m_first, other.m_first);
    std::swap(m_low, other.m_low);
    return *this;
}

UuidText::~UuidText()
{
    if (!isCompact() && m_first.verbatim && !m_first.verbatim->ref.deref())
        delete m_first.verbatim;
}

size_t UuidText::hash(size_t seed) const
{
    // A text held verbatim is never a compact id's text, so the two kinds may hash differently.
    if (isCompact())
        return qHashMulti(seed, m_first.high, m_low);
    return m_first.verbatim ? qHash(m_first.verbatim->text, seed) : seed;
}

QString UuidText::text() const
{
    if (!isCompact())
        return m_first.verbatim ? m_first.verbatim->text : QString();
    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    QString text(kUuidLength, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    int digit = 0;
    for (qsizetype i = 0; i < kUuidLength; ++i) {
        if (isHyphenAt(i)) {
            out[i] = u'-';
            continue;
        }
        const quint64 half = digit < 16 ? m_first.high : m_low;
        out[i] = digits[(half >> (60 - 4 * (digit % 16))) & 0xF];
        ++digit;
    }
    return text;
}

bool UuidText::equals(QStringView text) const
{
    if (!isCompact())
        return m_first.verbatim && m_first.verbatim->text == text;
    const auto bytes = uuidBytes(utf16Of(text));
    return bytes && bytes->first == m_first.high && bytes->second == m_low;
}

bool operator==(const UuidText& a, const UuidText& b)
{
    // A text has one form, so texts of different forms differ.
    if (a.m_low != b.m_low)
        return false;
    if (a.isCompact())
        return a.m_first.high == b.m_first.high;
    const UuidText::Verbatim* x = a.m_first.verbatim;
    const UuidText::Verbatim* y = b.m_first.verbatim;
    return x == y || (x && y && x->text == y->text);
}

} // namespace tessary
