#pragma once

#include "platform/SleepWatcher.h"

#include <QDBusConnection>

namespace tessary {

// logind on the system bus: its PrepareForSleep signal announces the sleep (true) and the wake (false), and a
// "delay" inhibitor of sleep holds a suspend back while we finish.
class LogindSleepWatcher final : public SleepWatcher {
    Q_OBJECT

public:
    explicit LogindSleepWatcher(QDBusConnection bus = QDBusConnection::systemBus(),
                                QObject* parent = nullptr);

    // Nothing without a bus or without logind on it. Otherwise the inhibitor is asked for without waiting:
    // the delay holds logind's answer once it arrives, and an answer that arrives after the delay died is
    // dropped, so a suspend is never held back by a delay nobody has.
    std::unique_ptr<SleepDelay> delaySleep(const QString& why) override;

private slots:
    void prepareForSleep(bool sleeping);

private:
    QDBusConnection m_bus;
};

} // namespace tessary
