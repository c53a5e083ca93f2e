/*
 * Turns a library item into the short strings the capture inspector shows, and decides what can be
 * made of its source address. The functions keep no state of their own, so they can be called in
 * any order. sourceLinkText and openableSourceURL both start from parsedSourceURL, so a text that
 * fails the strict parse is still displayed but does not open.
 */
#include "app/inspector/InspectorTexts.h"

#include "core/common/DateFormatting.h"

#include <QLocale>

#include <cmath>

namespace tessary::InspectorTexts {

QString kindBadge(const LibraryItem& item)
{
    return item.isVideo() ? QStringLiteral("RECORDING") : QStringLiteral("SCREENSHOT");
}

QString dateLine(const LibraryItem& item)
{
    if (item.isFixture())
        return QStringLiteral("Sample fixture \u00B7 not a capture");
    return DateFormatting::abbreviatedDate(item.createdAt) + QStringLiteral(" \u00B7 ") +
           DateFormatting::shortTime(item.createdAt);
}

QString pixelSize(const LibraryItem& item)
{
    const QLocale locale;
    return locale.toString(item.width) + QStringLiteral(" \u00D7 ") + locale.toString(item.height) +
           QStringLiteral(" px");
}

QString location(const LibraryItem& item)
{
    if (item.isFixture())
        return QStringLiteral("Sample fixture");
    if (item.trashedAt)
        return QStringLiteral("In Trash");
    return QStringLiteral("On this computer");
}

QString duration(std::optional<double> seconds)
{
    const double value = seconds.value_or(0);
    // NaN, infinity, zero and negative values become 0 before the cast, which is undefined for a
    // non-finite value. Fractions are dropped: 65.9 gives 1:05, and 3600 gives 60:00.
    const qint64 whole = std::isfinite(value) && value > 0 ? qint64(std::floor(value)) : 0;
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

std::optional<QUrl> parsedSourceURL(const LibraryItem& item)
{
    if (!item.sourceURL || item.sourceURL->isEmpty())
        return std::nullopt;
    const QUrl url(*item.sourceURL, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QString sourceLinkText(const LibraryItem& item)
{
    const std::optional<QUrl> url = parsedSourceURL(item);
    if (url && !url->host().isEmpty())
        return url->host();
    return item.sourceURL.value_or(QString());
}

std::optional<QUrl> openableSourceURL(const LibraryItem& item)
{
    std::optional<QUrl> url = parsedSourceURL(item);
    if (!url || url->host().isEmpty())
        return std::nullopt;
    const QString scheme = url->scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    return url;
}

bool recognitionFailed(const LibraryItem& item)
{
    // Only the start is compared, so a status that goes on with a reason still counts.
    return item.ocrStatus.startsWith(QLatin1String("Local OCR failed"));
}

} // namespace tessary::InspectorTexts
