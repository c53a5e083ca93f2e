/*
 * Builds a file name from the first candidate that still has text after cleaning. Emptiness is
 * tested on the cleaned name, so a suggestion made of dots or slashes alone falls through to the
 * title, and such a title to the fixed word.
 */
#include "core/ai/ExportFileName.h"

#include <QTextBoundaryFinder>

namespace tessary {
namespace {

// Characters of the name as a reader counts them, so a cut never splits an accent from its letter.
constexpr qsizetype kNameLength = 180;

bool isTrimmed(QChar c)
{
    return c.isSpace() || c == QLatin1Char('.') || c == QLatin1Char('-');
}

QString trimmed(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmed(text[begin]))
        ++begin;
    while (end > begin && isTrimmed(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

QString firstCharacters(const QString& text, qsizetype count)
{
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype taken = 0;
    // toNextBoundary() answers -1 at the end of the text. Stopping early means the text is shorter
    // than count and is returned whole; otherwise the finder stands just after the last character
    // to keep.
    while (taken < count && graphemes.toNextBoundary() != -1)
        ++taken;
    return taken < count ? text : text.left(graphemes.position());
}

QString safeName(const QString& text, const QString& extension)
{
    QString name;
    name.reserve(text.size());
    for (const QChar c : text) {
        const bool separator = c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') ||
                               c.category() == QChar::Other_Control;
        name.append(separator ? QLatin1Char('-') : c);
    }
    // Trimmed first so that a trailing space cannot hide the extension: "Shot.PNG " becomes
    // "Shot.PNG", then "Shot". The last trim is needed because the chop or the cut can expose
    // another dot, dash or space.
    name = trimmed(name);
    const QString suffix = QLatin1Char('.') + extension.toLower();
    if (name.toLower().endsWith(suffix))
        name.chop(suffix.size());
    return trimmed(firstCharacters(name, kNameLength));
}

} // namespace

QString exportFileName(const std::optional<QString>& aiFileName, const QString& title,
                       const QString& extension)
{
    QString name = aiFileName ? safeName(*aiFileName, extension) : QString();
    if (name.isEmpty())
        name = safeName(title, extension);
    if (name.isEmpty())
        name = QStringLiteral("Screenshot");
    return name + QLatin1Char('.') + extension;
}

} // namespace tessary
