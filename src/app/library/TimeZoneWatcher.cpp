/*
 * Polls a zone-id function on a timer and emits changed when the id differs from the stored one.
 */
#include "app/library/TimeZoneWatcher.h"

#include <QTimeZone>

namespace tessary {

// m_last calls m_zoneID while initialising, so m_zoneID must stay declared before it.
TimeZoneWatcher::TimeZoneWatcher(std::function<QByteArray()> zoneID, QObject* parent)
    : QObject(parent)
    , m_zoneID(zoneID ? std::move(zoneID) : [] { return QTimeZone::systemTimeZoneId(); })
    , m_last(m_zoneID())
{
    m_timer.setInterval(kInterval);
    connect(&m_timer, &QTimer::timeout, this, &TimeZoneWatcher::check);
    m_timer.start();
}

void TimeZoneWatcher::check()
{
    QByteArray current = m_zoneID();
    if (current == m_last)
        return;
    m_last = std::move(current);
    emit changed();
}

} // namespace tessary
