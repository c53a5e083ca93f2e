#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <optional>
#include <utility>

namespace tessary {

// An optional text that is nearly always an id the program made, in 16 bytes where a std::optional<QString>
// takes 32 and a heap block. A canonical upper-case UUID text of the standard variant (every id the program
// makes) is held as its 16 bytes and written out again on demand; any other text (lower case, braces, not a
// UUID, empty) is kept as given, shared by the copies, so nothing read from an odd database changes meaning.
// Equal when the texts are; absent is not empty.
class UuidText {
public:
    UuidText() = default;
    UuidText(std::nullopt_t) {}
    UuidText(const QString& text);
    // The same from UTF-8 bytes, as a database stores the text: a UUID is read from them in place.
    static UuidText fromUtf8(QByteArrayView text);
    UuidText(const UuidText& other);
    UuidText(UuidText&& other) noexcept;
    UuidText& operator=(UuidText other) noexcept;
    ~UuidText();

    bool has_value() const { return isCompact() || m_first.verbatim != nullptr; }
    explicit operator bool() const { return has_value(); }
    // The text as it was given; a null QString when absent.
    QString text() const;
    void reset() { *this = UuidText(); }
    // Agrees with ==, so that ids key a QHash: an id held compactly hashes its 16 bytes, no text made.
    size_t hash(size_t seed) const;
    friend size_t qHash(const UuidText& id, size_t seed = 0) { return id.hash(seed); }

    friend bool operator==(const UuidText& a, const UuidText& b);
    friend bool operator==(const UuidText& a, const QString& text) { return a.equals(text); }
    friend bool operator==(const UuidText& a, std::nullopt_t) { return !a.has_value(); }

private:
    struct Verbatim;

    // The two top bits of a standard-variant UUID's ninth byte.
    static constexpr quint64 kVariantMask = quint64(0xC0) << 56;
    static constexpr quint64 kStandardVariant = quint64(0x80) << 56;

    bool isCompact() const { return (m_low & kVariantMask) == kStandardVariant; }
    bool equals(QStringView text) const;
    bool holdCompactly(std::optional<std::pair<quint64, quint64>> bytes);
    void holdVerbatim(const QString& text);

    // Compact: the UUID's first and last eight bytes, most significant first. Otherwise m_low is 0 (not the
    // standard variant) and m_first.verbatim the text as given, or null when absent.
    union First {
        quint64 high;
        const Verbatim* verbatim = nullptr;
    };
    First m_first;
    quint64 m_low = 0;
};

static_assert(sizeof(UuidText) == 16);

} // namespace tessary
