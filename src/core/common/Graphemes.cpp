/*
 * Steps through Qt's grapheme boundaries, so a letter and its combining accent are counted or cut
 * off together.
 */
#include "core/common/Graphemes.h"

#include <QTextBoundaryFinder>

namespace tessary {

qsizetype Graphemes::count(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype characters = 0;
    while (finder.toNextBoundary() >= 0)
        ++characters;
    return characters;
}

QString Graphemes::prefix(const QString& text, qsizetype limit)
{
    // The first comparison below sees 1, so a limit of 0 would never match and would return
    // everything.
    if (limit <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    while (finder.toNextBoundary() >= 0) {
        if (++seen == limit)
            return text.left(finder.position());
    }
    return text;
}

} // namespace tessary
