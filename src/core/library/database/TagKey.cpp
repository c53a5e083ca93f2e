/*
 * Reduces a tag to its comparison key by one of two routes: plain lower-casing for ASCII text,
 * Unicode decomposition and case folding for the rest. The SQL function decodes its argument and
 * then runs the same folding, so keys made in memory and in a query agree. Nothing is kept between
 * calls.
 */
#include "core/library/database/TagKey.h"

#include "platform/sqlite/SqliteConnection.h"

#include <QStringDecoder>

namespace tessary {
namespace {

bool isAscii(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

QString foldWithoutDiacritics(QStringView text)
{
    // Form D splits "é" into "e" and U+0301, so dropping the nonspacing marks leaves the bare
    // letter. UCS-4 lets a mark above U+FFFF be tested as one code point.
    const QList<uint> codePoints = text.toString().normalized(QString::NormalizationForm_D).toUcs4();
    std::u32string kept;
    kept.reserve(static_cast<size_t>(codePoints.size()));
    for (uint codePoint : codePoints) {
        if (QChar::category(char32_t(codePoint)) != QChar::Mark_NonSpacing)
            kept.push_back(char32_t(codePoint));
    }
    const QString stripped = QString::fromUcs4(kept.data(), static_cast<qsizetype>(kept.size()));
    // Composes again what Form D split and the loop kept, such as Hangul syllables.
    return stripped.toCaseFolded().normalized(QString::NormalizationForm_C);
}

QString decodeUtf8OrEmpty(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end count as an error.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString() : text;
}

} // namespace

QString foldedTagKey(QStringView tag)
{
    const QStringView trimmed = tag.trimmed();
    // Most tags are plain ASCII, which has no diacritics to remove.
    if (isAscii(trimmed))
        return trimmed.toString().toLower();
    return foldWithoutDiacritics(trimmed);
}

void registerTagKeyFunction(SqliteConnection& connection)
{
    connection.createFunction(QStringLiteral("tessary_tag_key"), 1, /*deterministic*/ true,
                              /*innocuous*/ true, [](std::span<const SqlValue> arguments) {
                                  const SqlValue& value = arguments[0];
                                  QString text;
                                  if (value.type == SqlValue::Type::Text ||
                                      value.type == SqlValue::Type::Blob)
                                      text = decodeUtf8OrEmpty(value.bytes);
                                  return SqlValue::fromText(foldedTagKey(text));
                              });
}

} // namespace tessary
