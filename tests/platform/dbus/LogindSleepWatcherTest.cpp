/*
 * Checks a LogindSleepWatcher against a logind played by the test on a bus, in both directions.
 * PrepareForSleep signals go from the bus to the watcher and come out as aboutToSleep and woke;
 * delaySleep goes the other way and asks for an inhibitor, which the returned SleepDelay keeps
 * until it is destroyed. Signals and answers travel asynchronously, so the tests flush the
 * client's connection or wait for a condition before they look at a result.
 */
#include "platform/dbus/LogindSleepWatcher.h"

#include "support/EventLoop.h"
#include "support/LogindBus.h"
#include "support/PrivateBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <gtest/gtest.h>

namespace tessary {
namespace {

// Sends from the given connection, so the bus stamps the signal with that connection's own unique
// name; path, interface and member are those logind uses. A failed ASSERT_TRUE here ends just this
// function, not the calling test.
void announce(QDBusConnection& sender, bool sleeping)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QStringLiteral("PrepareForSleep"));
    signal << sleeping;
    ASSERT_TRUE(sender.send(signal));
    // Once the bus has answered this, it has passed the signal on.
    sender.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1"));
}

// logind's sleep announcements, and the same announcements forged by another connection.
TEST(LogindSleepWatcher, ReportsSleepAndWakeFromLogindOnly)
{
    test::LogindBus bus;
    QDBusConnection client = bus.connection(QStringLiteral("client"));
    QDBusConnection forger = bus.connection(QStringLiteral("forger"));
    LogindSleepWatcher watcher(client);
    QStringList heard;
    QObject::connect(&watcher, &SleepWatcher::aboutToSleep, [&] { heard << QStringLiteral("sleep"); });
    QObject::connect(&watcher, &SleepWatcher::woke, [&] { heard << QStringLiteral("wake"); });

    bus.emitPrepareForSleep(true);
    // Both forged signals lie between the real ones, in the opposite order: if they were heard,
    // the list would read sleep, wake, sleep, wake.
    announce(forger, false);
    announce(forger, true);
    bus.emitPrepareForSleep(false);
    bus.flush(client);
    EXPECT_EQ(heard, (QStringList{QStringLiteral("sleep"), QStringLiteral("wake")}));
}

// While the delay lives, logind holds the suspend back; destroying it lets the suspend go on.
TEST(LogindSleepWatcher, DelayHoldsLogindsInhibitorUntilDestroyed)
{
    test::LogindBus bus;
    QDBusConnection client = bus.connection(QStringLiteral("client"));
    LogindSleepWatcher watcher(client);

    std::unique_ptr<SleepDelay> delay = watcher.delaySleep(QStringLiteral("Saving the recording"));
    ASSERT_NE(delay, nullptr);
    bus.flush(client);
    ASSERT_EQ(bus.inhibits().size(), 1U);
    const test::LogindBus::Inhibit inhibit = bus.inhibits().front();
    EXPECT_EQ(inhibit.what, QStringLiteral("sleep"));
    EXPECT_EQ(inhibit.who, QStringLiteral("Tessary"));
    EXPECT_EQ(inhibit.why, QStringLiteral("Saving the recording"));
    EXPECT_EQ(inhibit.mode, QStringLiteral("delay"));
    EXPECT_EQ(bus.inhibitorsHeld(), 1) << "logind's answer reached us and is kept";

    delay.reset();
    EXPECT_TRUE(bus.waitForInhibitorsReleased());
}

// logind answers only after a while: the delay is handed out at once, and the answer is kept only while the
// delay lives.
TEST(LogindSleepWatcher, DelayTakesALateAnswerOnlyWhileItLives)
{
    for (const bool diesFirst : {false, true}) {
        SCOPED_TRACE(diesFirst ? "the delay dies before logind answers"
                               : "logind answers while the delay lives");
        test::LogindBus bus;
        bus.setInhibitAnswer(test::LogindBus::InhibitAnswer::Hold);
        QDBusConnection client = bus.connection(QStringLiteral("client"));
        LogindSleepWatcher watcher(client);

        std::unique_ptr<SleepDelay> delay = watcher.delaySleep(QStringLiteral("Saving the recording"));
        ASSERT_NE(delay, nullptr);
        // The request has to have arrived before the next step: otherwise there would be no held
        // request to answer, and the delay would not be dying between request and answer.
        ASSERT_TRUE(test::waitUntil([&] { return bus.inhibits().size() == 1; }));
        if (diesFirst)
            delay.reset();
        bus.answerHeldInhibits();
        bus.flush(client);
        if (!diesFirst) {
            EXPECT_EQ(bus.inhibitorsHeld(), 1);
            delay.reset();
        }
        // Both orders must end with nothing held. With the delay dead first, nothing is left that
        // could release an inhibitor kept from the late answer.
        EXPECT_TRUE(bus.waitForInhibitorsReleased());
    }
}

TEST(LogindSleepWatcher, NoDelayWithoutLogind)
{
    const test::PrivateBus withoutLogind;
    ASSERT_FALSE(withoutLogind.address().isEmpty());
    const struct {
        const char* name;
        QString address;
    } cases[] = {
        {"a bus without logind", withoutLogind.address()},
        {"no bus", QStringLiteral("unix:path=/nonexistent/bus")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The watcher's scope ends before its connection is dropped by name. connectToBus
            // returns the existing connection for a name in use, so without the drop the second
            // case would run on the first case's bus.
            LogindSleepWatcher watcher(QDBusConnection::connectToBus(c.address, QStringLiteral("client")));
            EXPECT_EQ(watcher.delaySleep(QStringLiteral("Saving the recording")), nullptr);
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    }
}

} // namespace
} // namespace tessary
