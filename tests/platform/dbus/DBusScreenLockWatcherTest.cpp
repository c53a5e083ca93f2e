#include "platform/dbus/DBusScreenLockWatcher.h"

#include "support/EventLoop.h"
#include "support/LogindBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <gtest/gtest.h>

namespace tessary {
namespace {

// The screen saver runs on the session bus and logind on the system bus; each test bus has both, so a
// signal on the wrong bus shows a mix-up.
struct Buses {
    test::LogindBus session;
    test::LogindBus system;
    QDBusConnection sessionClient = session.connection(QStringLiteral("client"));
    QDBusConnection systemClient = system.connection(QStringLiteral("client"));

    void flush()
    {
        session.flush(sessionClient);
        system.flush(systemClient);
    }
};

TEST(DBusScreenLockWatcher, TheScreenSaverTurningOnIsALock)
{
    Buses buses;
    DBusScreenLockWatcher watcher(buses.sessionClient, buses.systemClient, test::LogindBus::ownSession());
    int locks = 0;
    QObject::connect(&watcher, &ScreenLockWatcher::locked, [&] { ++locks; });

    buses.session.emitScreenSaverActive(false);
    buses.system.emitScreenSaverActive(true);
    QDBusConnection forger = buses.session.connection(QStringLiteral("forger"));
    QDBusMessage forged = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                     QStringLiteral("org.freedesktop.ScreenSaver"),
                                                     QStringLiteral("ActiveChanged"));
    forged << true;
    ASSERT_TRUE(forger.send(forged));
    // Once the bus has answered this, it has passed the signal on.
    forger.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.ScreenSaver"));
    buses.flush();
    EXPECT_EQ(locks, 0) << "the screen saver turning off, on the system bus, or from another sender";

    buses.session.emitScreenSaverActive(true);
    buses.flush();
    EXPECT_EQ(locks, 1);
}

// This process's session found by its id, or by the process's id when the session's id is not known.
TEST(DBusScreenLockWatcher, ALockOfThisProcessSessionIsALock)
{
    for (const QString& sessionId : {test::LogindBus::ownSession(), QString()}) {
        SCOPED_TRACE(sessionId.isEmpty() ? "found by process" : "found by session id");
        Buses buses;
        DBusScreenLockWatcher watcher(buses.sessionClient, buses.systemClient, sessionId);
        int locks = 0;
        QObject::connect(&watcher, &ScreenLockWatcher::locked, [&] { ++locks; });
        // The watcher has its session once logind's answer is in.
        buses.flush();

        buses.system.emitLock(test::LogindBus::otherSession());
        buses.session.emitLock(test::LogindBus::ownSession());
        buses.flush();
        EXPECT_EQ(locks, 0) << "another session's lock, or a lock on the session bus";

        buses.system.emitLock(test::LogindBus::ownSession());
        buses.flush();
        EXPECT_EQ(locks, 1);
    }
}

// GNOME announces its lock through its own screen saver and through the session's LockedHint.
TEST(DBusScreenLockWatcher, GnomeAnnouncementsAreLocks)
{
    Buses buses;
    DBusScreenLockWatcher watcher(buses.sessionClient, buses.systemClient, test::LogindBus::ownSession());
    int locks = 0;
    QObject::connect(&watcher, &ScreenLockWatcher::locked, [&] { ++locks; });
    buses.flush();

    // Not a lock: either turning off, another session's hint, each on the wrong bus.
    buses.session.emitGnomeScreenSaverActive(false);
    buses.system.emitGnomeScreenSaverActive(true);
    buses.system.emitLockedHint(false);
    buses.system.emitLockedHint(true, test::LogindBus::otherSession());
    buses.session.emitLockedHint(true);
    buses.flush();
    EXPECT_EQ(locks, 0);

    buses.session.emitGnomeScreenSaverActive(true);
    buses.flush();
    EXPECT_EQ(locks, 1);
    buses.system.emitLockedHint(true);
    buses.flush();
    EXPECT_EQ(locks, 2);
}

} // namespace
} // namespace tessary
