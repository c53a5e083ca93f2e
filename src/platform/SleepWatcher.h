#pragma once

#include <QObject>

namespace tessary {

// Tells when the computer has woken from sleep.
class SleepWatcher : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void woke();
};

} // namespace tessary
