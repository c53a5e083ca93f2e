#pragma once

#include <QString>
#include <QStringView>
#include <optional>

namespace tessary {

// Substring search that ignores case and diacritics ("scree" is in "Screenshot", "cafe" in "Café"),
// comparing by Unicode collation rather than code units. One object serves one thread for a short
// while (a search call); it reuses per-thread collators and searchers, so it is cheap to make.
class LocalizedTextSearch {
public:
    enum class Comparison {
        // Tailored to the user's current locale, as the search bar's containment test is.
        localized,
        // The same for every locale.
        plain,
    };

    explicit LocalizedTextSearch(Comparison comparison);

    // Whether term occurs in text. An empty term, or one made only of characters that collation
    // ignores, occurs nowhere.
    bool contains(QStringView text, const QString& term) const;
    // The UTF-16 offset of term's first occurrence in text.
    std::optional<qsizetype> firstOccurrence(QStringView text, const QString& term) const;

private:
    struct Searchers;
    Searchers* m_searchers;
};

} // namespace tessary
