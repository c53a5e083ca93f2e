#include "core/common/DateFormatting.h"

#include <QLocale>
#include <unicode/udat.h>

namespace tessary {

namespace {

// The user's locale's form of the instant in the given styles; Qt's short form when ICU cannot format.
QString formatted(Timestamp when, UDateFormatStyle timeStyle, UDateFormatStyle dateStyle)
{
    const QByteArray locale = QLocale().name().toLatin1();
    UErrorCode status = U_ZERO_ERROR;
    UDateFormat* format =
        udat_open(timeStyle, dateStyle, locale.constData(), nullptr, -1, nullptr, -1, &status);
    if (U_FAILURE(status)) {
        return QLocale().toString(when.toDateTime().toLocalTime(), QLocale::ShortFormat);
    }
    UChar buffer[256];
    const int32_t length = udat_format(format, when.unixSeconds * 1000.0, buffer, 256, nullptr, &status);
    udat_close(format);
    if (U_FAILURE(status))
        return QLocale().toString(when.toDateTime().toLocalTime(), QLocale::ShortFormat);
    return QString(reinterpret_cast<const QChar*>(buffer), length);
}

} // namespace

QString DateFormatting::abbreviatedDateShortTime(Timestamp when)
{
    return formatted(when, UDAT_SHORT, UDAT_MEDIUM);
}

QString DateFormatting::abbreviatedDate(Timestamp when)
{
    return formatted(when, UDAT_NONE, UDAT_MEDIUM);
}

QString DateFormatting::shortTime(Timestamp when)
{
    return formatted(when, UDAT_SHORT, UDAT_NONE);
}

} // namespace tessary
