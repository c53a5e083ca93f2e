#pragma once

#include "platform/SleepWatcher.h"

#include <QDBusConnection>

namespace tessary {

// logind's PrepareForSleep signal on the system bus: its false value announces the wake.
class LogindSleepWatcher final : public SleepWatcher {
    Q_OBJECT

public:
    explicit LogindSleepWatcher(QDBusConnection bus = QDBusConnection::systemBus(),
                                QObject* parent = nullptr);

private slots:
    void prepareForSleep(bool sleeping);
};

} // namespace tessary
