#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace tessary {

// Keeps the computer from suspending while it lives; destroying it lets the suspend go on.
class SleepDelay {
public:
    virtual ~SleepDelay() = default;
};

// Tells when the computer is about to sleep and when it has woken.
class SleepWatcher : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Asks the system to wait, when it is about to sleep, until the returned delay is destroyed (the system
    // bounds the wait); nothing where this session cannot delay a suspend.
    virtual std::unique_ptr<SleepDelay> delaySleep(const QString& why)
    {
        Q_UNUSED(why);
        return nullptr;
    }

signals:
    void aboutToSleep();
    void woke();
};

} // namespace tessary
