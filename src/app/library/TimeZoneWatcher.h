#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace tessary {

// Tells when the system's time zone changes. The system sends no notice of it, so the zone's id is read
// again at each tick of a timer and compared with the last one.
class TimeZoneWatcher : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds kInterval{30};

    // zoneID answers the current zone's id; the system's by default.
    explicit TimeZoneWatcher(std::function<QByteArray()> zoneID = {}, QObject* parent = nullptr);

    // Reads the zone now; announces changed when it differs from the last one read.
    void check();
    QTimer& timer() { return m_timer; }

signals:
    void changed();

private:
    std::function<QByteArray()> m_zoneID;
    QByteArray m_last;
    QTimer m_timer;
};

} // namespace tessary
