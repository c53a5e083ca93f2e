#include "core/common/DateFormatting.h"

#include <QLocale>
#include <QTimeZone>
#include <unicode/ucal.h>
#include <unicode/udat.h>

#include <memory>
#include <utility>
#include <vector>

namespace tessary {

namespace {

struct FormatClose {
    void operator()(UDateFormat* format) const { udat_close(format); }
};

// Opening an ICU formatter loads locale data and costs far more than formatting with it, and the grid
// formats a date for every card and day title. Each thread keeps the formatters it opened, by locale,
// zone and styles, so a change of either opens a new one.
class Formatters {
public:
    UDateFormat* get(UDateFormatStyle timeStyle, UDateFormatStyle dateStyle, const QTimeZone* zone)
    {
        Key key{.locale = QLocale().name().toLatin1(),
                .zone = {},
                .timeStyle = timeStyle,
                .dateStyle = dateStyle};
        UErrorCode status = U_ZERO_ERROR;
        if (zone) {
            key.zone = QString::fromLatin1(zone->id());
        } else {
            // The default zone as ICU has it now, so a later change of it is seen.
            UChar buffer[128];
            const int32_t length = ucal_getDefaultTimeZone(buffer, 128, &status);
            if (U_FAILURE(status) || length > 128)
                return nullptr;
            key.zone = QString(reinterpret_cast<const QChar*>(buffer), length);
        }
        for (const auto& [known, format] : m_formats) {
            if (known == key)
                return format.get();
        }
        UDateFormat* opened = udat_open(timeStyle, dateStyle, key.locale.constData(),
                                        reinterpret_cast<const UChar*>(key.zone.utf16()),
                                        int32_t(key.zone.size()), nullptr, -1, &status);
        if (U_FAILURE(status)) {
            if (opened)
                udat_close(opened);
            return nullptr;
        }
        // A handful is the working set; a thread that cycles through more starts over.
        if (m_formats.size() >= 16)
            m_formats.clear();
        m_formats.emplace_back(std::move(key), std::unique_ptr<UDateFormat, FormatClose>(opened));
        return opened;
    }

private:
    struct Key {
        QByteArray locale;
        QString zone;
        UDateFormatStyle timeStyle;
        UDateFormatStyle dateStyle;

        friend bool operator==(const Key&, const Key&) = default;
    };
    std::vector<std::pair<Key, std::unique_ptr<UDateFormat, FormatClose>>> m_formats;
};

// The moment in ICU's styles; zone nothing means ICU's default zone. Empty when ICU cannot format it.
QString formatted(Timestamp when, UDateFormatStyle timeStyle, UDateFormatStyle dateStyle,
                  const QTimeZone* zone)
{
    thread_local Formatters formatters;
    UDateFormat* format = formatters.get(timeStyle, dateStyle, zone);
    if (!format)
        return {};
    UErrorCode status = U_ZERO_ERROR;
    UChar buffer[256];
    const int32_t length = udat_format(format, when.unixSeconds * 1000.0, buffer, 256, nullptr, &status);
    if (U_FAILURE(status) || length > 256)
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
