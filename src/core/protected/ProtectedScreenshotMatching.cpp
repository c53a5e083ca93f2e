// The free-text search of protected items, which runs in memory over decrypted records.
#include "core/protected/ProtectedScreenshot.h"

#include <algorithm>
#include <string>

namespace tessary {
namespace {

// The form in which a term and a text are compared: diacritics removed, case folded, canonical forms made
// one, with no locale's rules. Plain ASCII only needs lower case.
QString folded(QStringView text)
{
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; }))
        return text.toString().toLower();
    const QList<uint> decomposed = text.toString().normalized(QString::NormalizationForm_D).toUcs4();
    std::u32string kept;
    kept.reserve(std::size_t(decomposed.size()));
    for (const uint codePoint : decomposed) {
        if (QChar::category(char32_t(codePoint)) != QChar::Mark_NonSpacing)
            kept.push_back(char32_t(codePoint));
    }
    // Recomposed so that a term cannot match part of a syllable that only decomposition took apart.
    return QString::fromUcs4(kept.data(), qsizetype(kept.size()))
        .toCaseFolded()
        .normalized(QString::NormalizationForm_C);
}

// Offers the searched texts in their fixed order to visit, which answers true to stop.
template <class Visit> bool visitSearchedTexts(const ProtectedScreenshot& item, Visit&& visit)
{
    if (visit(item.title))
        return true;
    if (item.notes && visit(*item.notes))
        return true;
    if (visit(item.ocrText))
        return true;
    for (const QString& tag : item.tags) {
        if (visit(tag))
            return true;
    }
    if (item.captureSource && visit(item.captureSource->searchText()))
        return true;
    if (item.analysis) {
        const AnalysisResult& analysis = *item.analysis;
        if (visit(analysis.title) || visit(analysis.summary))
            return true;
        for (const QString& tag : analysis.tags) {
            if (visit(tag))
                return true;
        }
        for (const QString& entity : analysis.entities) {
            if (visit(entity))
                return true;
        }
        if ((analysis.fileName && visit(*analysis.fileName)) ||
            (analysis.sourceApp && visit(*analysis.sourceApp)))
            return true;
    }
    // The item's own address counts with or without a description.
    if (item.sourceURL && visit(*item.sourceURL))
        return true;
    if (item.analysis && item.analysis->metadata) {
        for (const AnalysisMetadataField& field : *item.analysis->metadata) {
            if (visit(field.key) || visit(field.value))
                return true;
        }
    }
    return false;
}

} // namespace

bool ProtectedScreenshot::matches(QStringView query) const
{
    QStringList terms;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= query.size(); ++i) {
        const bool separator = i == query.size() || query.at(i).isSpace();
        if (separator && start >= 0) {
            terms.append(query.mid(start, i - start).toString());
            start = -1;
        } else if (!separator && start < 0) {
            start = i;
        }
    }
    return matchesAllTerms(terms);
}

bool ProtectedScreenshot::matchesAllTerms(const QStringList& terms) const
{
    QStringList pending;
    pending.reserve(terms.size());
    for (const QString& term : terms) {
        QString key = folded(term);
        // Nothing searchable in it (empty, or only accents): it occurs nowhere.
        if (key.isEmpty())
            return false;
        pending.append(std::move(key));
    }
    if (pending.isEmpty())
        return true;
    // Each text is folded once and tested against every term still unmatched.
    return visitSearchedTexts(*this, [&pending](const QString& text) {
        if (text.isEmpty())
            return false;
        const QString key = folded(text);
        pending.removeIf([&key](const QString& term) { return key.contains(term); });
        return pending.isEmpty();
    });
}

bool ProtectedScreenshot::matchesTerm(QStringView term) const
{
    return matchesAllTerms(QStringList{term.toString()});
}

} // namespace tessary
