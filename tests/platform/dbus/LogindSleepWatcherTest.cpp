#include "platform/dbus/LogindSleepWatcher.h"

#include "support/EventLoop.h"
#include "support/PrivateBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <gtest/gtest.h>

namespace tessary {
namespace {

// logind's sleep announcements on a private bus, sent under logind's own name and, as a forgery, under
// another.
TEST(LogindSleepWatcher, ReportsTheWakeFromLogindOnly)
{
    const test::PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    QDBusConnection logind = QDBusConnection::connectToBus(bus.address(), QStringLiteral("logind"));
    ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));
    QDBusConnection other = QDBusConnection::connectToBus(bus.address(), QStringLiteral("other"));

    int wakes = 0;
    {
        LogindSleepWatcher watcher(QDBusConnection::connectToBus(bus.address(), QStringLiteral("client")));
        QObject::connect(&watcher, &SleepWatcher::woke, [&] { ++wakes; });
        const auto announce = [](QDBusConnection& sender, bool sleeping) {
            QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                             QStringLiteral("org.freedesktop.login1.Manager"),
                                                             QStringLiteral("PrepareForSleep"));
            signal << sleeping;
            ASSERT_TRUE(sender.send(signal));
        };

        announce(logind, true);
        announce(other, false);
        announce(logind, false);
        ASSERT_TRUE(test::waitUntil([&] { return wakes > 0; }));
        // Everything sent before a later wake has arrived once that wake has.
        announce(logind, false);
        ASSERT_TRUE(test::waitUntil([&] { return wakes > 1; }));
        EXPECT_EQ(wakes, 2) << "going to sleep and a sender that is not logind wake nothing";
    }

    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    QDBusConnection::disconnectFromBus(QStringLiteral("other"));
    QDBusConnection::disconnectFromBus(QStringLiteral("logind"));
}

} // namespace
} // namespace tessary
