#include "core/library/search/LocalizedTextSearch.h"

#include "core/library/search/SearchCollator.h"

#include <QHash>

#include <memory>
#include <unicode/ucol.h>
#include <unicode/usearch.h>

namespace tessary {

namespace {

struct CollatorCloser {
    void operator()(UCollator* collator) const { ucol_close(collator); }
};
struct SearchCloser {
    void operator()(UStringSearch* search) const { usearch_close(search); }
};

// A term's searcher keeps a pointer to the pattern text, so the entry owns that text too.
struct PatternSearch {
    QString pattern;
    std::unique_ptr<UStringSearch, SearchCloser> search; // null when the pattern cannot be searched
};

// Bounds the per-thread cache; a search uses a handful of terms, so this is only reached by a thread
// that serves many different searches over time.
constexpr qsizetype kMaxCachedPatterns = 64;

const char16_t kPlaceholderText[] = u" ";

} // namespace

struct LocalizedTextSearch::Searchers {
    QByteArray localeName;
    std::unique_ptr<UCollator, CollatorCloser> collator;
    QHash<QString, std::shared_ptr<PatternSearch>> patterns;

    explicit Searchers(QByteArray locale)
        : localeName(std::move(locale))
        , collator(SearchCollator::open(localeName))
    {}

    UStringSearch* searchFor(const QString& term)
    {
        auto found = patterns.constFind(term);
        if (found != patterns.cend())
            return found.value()->search.get();
        if (patterns.size() >= kMaxCachedPatterns)
            patterns.clear();
        auto entry = std::make_shared<PatternSearch>();
        entry->pattern = term;
        const auto* pattern = reinterpret_cast<const UChar*>(entry->pattern.utf16());
        const auto patternLength = static_cast<int32_t>(entry->pattern.size());
        // A pattern that compares equal to nothing at all (only ignorable characters) would be found
        // everywhere; it is treated like the empty pattern instead.
        if (ucol_strcoll(collator.get(), pattern, patternLength, nullptr, 0) == UCOL_EQUAL) {
            patterns.insert(term, std::move(entry));
            return nullptr;
        }
        UErrorCode status = U_ZERO_ERROR;
        // A searcher needs some text when it is made; every real search sets its own first.
        UStringSearch* search =
            usearch_openFromCollator(pattern, patternLength, reinterpret_cast<const UChar*>(kPlaceholderText),
                                     1, collator.get(), nullptr, &status);
        if (U_SUCCESS(status))
            entry->search.reset(search);
        else if (search)
            usearch_close(search);
        UStringSearch* result = entry->search.get();
        patterns.insert(term, std::move(entry));
        return result;
    }
};

LocalizedTextSearch::LocalizedTextSearch(Comparison comparison)
{
    thread_local std::unique_ptr<Searchers> localized;
    thread_local std::unique_ptr<Searchers> plain;
    if (comparison == Comparison::plain) {
        if (!plain)
            plain = std::make_unique<Searchers>(QByteArray());
        m_searchers = plain.get();
        return;
    }
    QByteArray localeName = SearchCollator::currentLocaleName();
    if (!localized || localized->localeName != localeName)
        localized = std::make_unique<Searchers>(std::move(localeName));
    m_searchers = localized.get();
}

std::optional<qsizetype> LocalizedTextSearch::firstOccurrence(QStringView text, const QString& term) const
{
    if (text.isEmpty() || term.isEmpty())
        return std::nullopt;
    UStringSearch* search = m_searchers->searchFor(term);
    if (!search)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    usearch_setText(search, reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()),
                    &status);
    if (U_FAILURE(status))
        return std::nullopt;
    const int32_t position = usearch_first(search, &status);
    if (U_FAILURE(status) || position == USEARCH_DONE)
        return std::nullopt;
    return position;
}

bool LocalizedTextSearch::contains(QStringView text, const QString& term) const
{
    return firstOccurrence(text, term).has_value();
}

} // namespace tessary
