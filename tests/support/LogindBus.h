#pragma once

#include "support/PrivateBus.h"

#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <QThread>
#include <chrono>
#include <memory>
#include <vector>

namespace tessary::test {

class LogindBusServices;

// A private bus, which a test passes as both the session and the system bus, with small stand-ins for logind
// and the screen saver that the test makes speak:
// - org.freedesktop.login1: the Manager's Inhibit, granted with the write end of a pipe as the inhibitor's
// file
//   descriptor, so the fixture sees when every copy of it is closed (the read end reaches its end); its
//   PrepareForSleep signal; GetSession and GetSessionByPID, which know this process's session and another
//   one, each with its Lock signal and its LockedHint property's change;
// - org.freedesktop.ScreenSaver and GNOME's org.gnome.ScreenSaver: their ActiveChanged signals.
// The services answer on a thread of their own, as their processes would, so the test's thread may wait in a
// call. Throws when the bus does not start.
class LogindBus {
public:
    // How Inhibit is answered: with a descriptor at once, or held until answerHeldInhibits().
    enum class InhibitAnswer { Grant, Hold };
    struct Inhibit {
        QString what, who, why, mode;
    };

    // logind's ids of this process's session and of another one.
    static QString ownSession() { return QStringLiteral("7"); }
    static QString otherSession() { return QStringLiteral("12"); }

    LogindBus();
    ~LogindBus();
    LogindBus(const LogindBus&) = delete;
    LogindBus& operator=(const LogindBus&) = delete;

    const QString& address() const { return m_bus.address(); }
    // A connection of the test's own to the bus, named for the test, closed with the fixture.
    QDBusConnection connection(const QString& name);

    // Returns once everything the services sent before has reached the receivers of client's messages on the
    // calling thread (client is a connection of the calling thread's to this bus): a later check of what did
    // not arrive is then sound.
    void flush(QDBusConnection& client);

    void emitPrepareForSleep(bool sleeping);
    void emitLock(const QString& session = ownSession());
    void emitScreenSaverActive(bool active);
    void emitGnomeScreenSaverActive(bool active);
    // The session's PropertiesChanged for its LockedHint, as GNOME's shell sets it.
    void emitLockedHint(bool locked, const QString& session = ownSession());

    void setInhibitAnswer(InhibitAnswer answer);
    // Grants the Inhibit calls held so far.
    void answerHeldInhibits();
    // Every Inhibit call received, in order.
    std::vector<Inhibit> inhibits() const;
    // The granted inhibitors of which a copy is still open somewhere.
    int inhibitorsHeld();
    // Runs the calling thread's events until no granted inhibitor is held; answers whether that happened.
    bool waitForInhibitorsReleased(std::chrono::seconds timeout = std::chrono::seconds(30));

private:
    PrivateBus m_bus;
    QString m_prefix;
    QDBusConnection m_service;
    QThread m_thread;
    std::unique_ptr<LogindBusServices> m_services;
    QStringList m_connections;
};

} // namespace tessary::test
