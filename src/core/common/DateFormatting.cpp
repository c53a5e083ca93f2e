#include "core/common/DateFormatting.h"

#include <QLocale>
#include <QTimeZone>
#include <unicode/udat.h>

namespace tessary {

namespace {

// The moment in ICU's styles; zone nothing means the local zone. Empty when ICU cannot format it.
QString formatted(Timestamp when, UDateFormatStyle timeStyle, UDateFormatStyle dateStyle,
                  const QTimeZone* zone)
{
    const QByteArray locale = QLocale().name().toLatin1();
    const QString zoneID = zone ? QString::fromLatin1(zone->id()) : QString();
    UErrorCode status = U_ZERO_ERROR;
    UDateFormat* format = udat_open(timeStyle, dateStyle, locale.constData(),
                                    zone ? reinterpret_cast<const UChar*>(zoneID.utf16()) : nullptr,
                                    zone ? int32_t(zoneID.size()) : -1, nullptr, -1, &status);
    if (U_FAILURE(status))
        return {};
    UChar buffer[256];
    const int32_t length = udat_format(format, when.unixSeconds * 1000.0, buffer, 256, nullptr, &status);
    udat_close(format);
    if (U_FAILURE(status))
        return {};
    return QString(reinterpret_cast<const QChar*>(buffer), length);
}

} // namespace

QString DateFormatting::abbreviatedDateShortTime(Timestamp when)
{
    const QString text = formatted(when, UDAT_SHORT, UDAT_MEDIUM, nullptr);
    if (text.isEmpty())
        return QLocale().toString(when.toDateTime().toLocalTime(), QLocale::ShortFormat);
    return text;
}

QString DateFormatting::abbreviatedDate(Timestamp when, const QTimeZone& zone)
{
    const QString text = formatted(when, UDAT_NONE, UDAT_MEDIUM, &zone);
    if (text.isEmpty())
        return QLocale().toString(when.toDateTime().toTimeZone(zone).date(), QLocale::ShortFormat);
    return text;
}

QString DateFormatting::longDate(Timestamp when, const QTimeZone& zone)
{
    const QString text = formatted(when, UDAT_NONE, UDAT_LONG, &zone);
    if (text.isEmpty())
        return QLocale().toString(when.toDateTime().toTimeZone(zone).date(), QLocale::LongFormat);
    return text;
}

QString DateFormatting::shortTime(Timestamp when, const QTimeZone& zone)
{
    const QString text = formatted(when, UDAT_SHORT, UDAT_NONE, &zone);
    if (text.isEmpty())
        return QLocale().toString(when.toDateTime().toTimeZone(zone).time(), QLocale::ShortFormat);
    return text;
}

} // namespace tessary
