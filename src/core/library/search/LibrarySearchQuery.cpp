/*
 * Splits typed search text into terms and judges texts by them. The constructor parses once; after
 * that the terms serve either as an expression for the full-text index or as a direct test of an
 * item's six texts. matches decides whether an item is a hit, and evaluate then names the fields
 * involved and cuts an excerpt from one of them. Terms and excerpts are cut at grapheme clusters,
 * so a letter and its combining marks stay together.
 */
#include "core/library/search/LibrarySearchQuery.h"

#include "core/library/search/LocalizedTextSearch.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>
#include <vector>

namespace tessary {
namespace {

// How much of the text before the match an excerpt shows, and how long it is, in characters.
constexpr qsizetype kExcerptLead = 50;
constexpr qsizetype kExcerptLength = 180;

bool isWhitespace(QStringView character)
{
    // Judged by the first code point of the cluster, so a CR LF pair, which is one cluster, counts
    // as whitespace.
    return !character.isEmpty() && QChar::isSpace(character.toUcs4().constFirst());
}

// Works on code points rather than UTF-16 units, so letters outside the basic plane count too.
// "c++" passes, "++" does not.
bool hasLetterMarkOrDigit(const QString& term)
{
    const QList<uint> scalars = term.toUcs4();
    return std::any_of(scalars.begin(), scalars.end(), [](uint scalar) {
        return QChar::isLetterOrNumber(char32_t(scalar)) || QChar::isMark(char32_t(scalar));
    });
}

// Offsets of every character (grapheme cluster) boundary of text, from 0 to its length.
std::vector<qsizetype> characterBoundaries(const QString& text)
{
    std::vector<qsizetype> boundaries{0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() > 0)
        boundaries.push_back(finder.position());
    if (boundaries.back() != text.size())
        boundaries.push_back(text.size());
    return boundaries;
}

// Cuts a passage around the first term, in typed order, that occurs in source. A later term is
// tried only when the earlier ones are absent, even if it stands nearer the beginning.
QString excerpt(const QString& source, const QStringList& terms)
{
    const LocalizedTextSearch search(LocalizedTextSearch::Comparison::plain);
    // Stays 0 when the plain comparison finds no term, and the excerpt then shows the beginning of
    // the text.
    qsizetype anchor = 0;
    for (const QString& term : terms) {
        if (const std::optional<qsizetype> found = search.firstOccurrence(source, term)) {
            anchor = *found;
            break;
        }
    }
    const std::vector<qsizetype> boundaries = characterBoundaries(source);
    // There is one boundary more than there are characters. The first is 0, so the search below
    // never ends before index 0, and an empty source gives 0 characters and an empty excerpt.
    const auto characterCount = static_cast<qsizetype>(boundaries.size()) - 1;
    // The character that holds the anchor offset.
    const qsizetype anchorCharacter =
        std::upper_bound(boundaries.begin(), boundaries.end(), anchor) - boundaries.begin() - 1;
    // A match at character 200 of 1000 shows characters 150 to 329 with an ellipsis at both ends;
    // a match at character 10 starts at 0 without a leading one. Near the end the window is not
    // moved back, so the excerpt gets shorter.
    const qsizetype first = std::max<qsizetype>(0, anchorCharacter - kExcerptLead);
    const qsizetype last = std::min(characterCount, first + kExcerptLength);

    const QChar ellipsis(0x2026);
    QString result;
    if (first > 0)
        result += ellipsis;
    result += QStringView(source).mid(boundaries[size_t(first)],
                                      boundaries[size_t(last)] - boundaries[size_t(first)]);
    if (last < characterCount)
        result += ellipsis;
    return result;
}

// Search text is literal: a NUL would end the index's query text early, so it separates words as a
// space does.
QString withoutNul(QStringView text)
{
    return text.toString().replace(QChar(0), QLatin1Char(' '));
}

} // namespace

// The two members are independent: text of quotes only has no terms yet is not empty, and the scan
// tells that case, which matches nothing, from a blank query, which lists everything.
LibrarySearchQuery::LibrarySearchQuery(QStringView text)
    : m_terms(parseTerms(text))
    , m_isEmpty(withoutNul(text).trimmed().isEmpty())
{}

// Whitespace separates terms except between quotes, where it belongs to the term: red "big cat"
// gives red and big cat. A quote ends the current term even without a space, so ab"cd" gives ab
// and cd.
QStringList LibrarySearchQuery::parseTerms(QStringView typed)
{
    const QString literal = withoutNul(typed);
    const QStringView text(literal);
    QStringList terms;
    QString current;
    bool inPhrase = false;
    const auto finishTerm = [&] {
        if (!current.isEmpty())
            terms.append(current);
        current.clear();
    };
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype start = 0;
    while (finder.toNextBoundary() > 0) {
        const QStringView character = text.mid(start, finder.position() - start);
        start = finder.position();
        // Compares the whole cluster, so a quote carrying a combining mark is ordinary text.
        if (character == u"\"") {
            finishTerm();
            inPhrase = !inPhrase;
        } else if (!inPhrase && isWhitespace(character)) {
            finishTerm();
        } else {
            current += character;
        }
    }
    // Ends the last term, including a phrase whose closing quote was never typed.
    finishTerm();
    // A phrase of spaces only would otherwise survive, since finishTerm drops just the empty ones.
    terms.removeIf([](const QString& term) { return term.trimmed().isEmpty(); });
    return terms;
}

// Each term becomes a quoted string, so words such as AND or a star in it are text and not
// operators: red and big cat give "red" AND "big cat".
std::optional<QString> LibrarySearchQuery::ftsMatchExpression() const
{
    if (m_terms.isEmpty())
        return std::nullopt;
    QStringList quoted;
    for (const QString& term : m_terms) {
        // One such term gives up the whole expression, even when the others could be looked up;
        // the caller scans instead.
        if (!hasLetterMarkOrDigit(term))
            return std::nullopt;
        QString escaped = term;
        escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
        quoted.append(QLatin1Char('"') + escaped + QLatin1Char('"'));
    }
    return quoted.join(QLatin1String(" AND "));
}

// Every term must occur, but each may do so in a different text: one in the title and another in
// the notes is a match. No terms match nothing, where all_of alone would answer true.
bool LibrarySearchQuery::matches(const QString& title, const QString& visibleText, const QString& tags,
                                 const QString& aiText, const QString& sourceText, const QString& notes) const
{
    if (m_terms.isEmpty())
        return false;
    const LocalizedTextSearch search(LocalizedTextSearch::Comparison::localized);
    const std::array<const QString*, 6> texts{&title, &visibleText, &tags, &aiText, &sourceText, &notes};
    return std::all_of(m_terms.begin(), m_terms.end(), [&](const QString& term) {
        return std::any_of(texts.begin(), texts.end(),
                           [&](const QString* text) { return search.contains(*text, term); });
    });
}

LibrarySearchResult LibrarySearchQuery::evaluate(const QString& id, const QString& revisionID,
                                                 const QString& title, const QString& visibleText,
                                                 const QString& tags, const QString& aiText,
                                                 const QString& sourceText, const QString& notes) const
{
    using Field = LibrarySearchResult::Field;
    const LocalizedTextSearch search(LocalizedTextSearch::Comparison::localized);
    const auto matched = [&](const QString& text) {
        // One term is enough for a field to be listed, unlike matches, which asks for all of them
        // across the texts.
        return std::any_of(m_terms.begin(), m_terms.end(),
                           [&](const QString& term) { return search.contains(text, term); });
    };
    const std::array<std::pair<Field, const QString*>, 6> fields{{
        {Field::title, &title},
        {Field::visibleText, &visibleText},
        {Field::tags, &tags},
        {Field::aiDescription, &aiText},
        {Field::sourceApp, &sourceText},
        {Field::notes, &notes},
    }};
    QList<Field> matchedFields;
    for (const auto& [field, text] : fields) {
        if (matched(*text))
            matchedFields.append(field);
    }

    // The notes are the user's own words, so they make the best passage; then the title and so on.
    const QString* source = &sourceText;
    // The first matched field in this order supplies the excerpt. The source app's text, set
    // above, is left for when none of these five matched.
    for (const auto& [field, text] : {std::pair<Field, const QString*>{Field::notes, &notes},
                                      {Field::title, &title},
                                      {Field::visibleText, &visibleText},
                                      {Field::tags, &tags},
                                      {Field::aiDescription, &aiText}}) {
        if (matchedFields.contains(field)) {
            source = text;
            break;
        }
    }
    return LibrarySearchResult(id, revisionID, matchedFields, excerpt(*source, m_terms));
}

} // namespace tessary
