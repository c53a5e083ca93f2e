/*
 * Drives PortalGlobalHotKeys against a portal played by the test on a bus: what it asks the portal
 * to bind, which portal signals it turns into released, and how a refusal or a late answer comes
 * back. The first tests use the hot keys directly and wait for each registration; the last two go
 * through ShortcutRegistry, and one of them ShortcutRecorder, where the answer arrives after the
 * call has returned. Connections share one name, so each test, and each round that starts a new
 * portal, gives that name up at its end.
 */
#include "platform/portal/PortalGlobalHotKeys.h"

#include "app/settings/ShortcutRecorder.h"
#include "app/settings/ShortcutRegistry.h"
#include "core/settings/SettingsStore.h"
#include "support/EventLoop.h"
#include "support/FakeGlobalShortcutsPortal.h"
#include "support/HotKeyAnswer.h"
#include "support/TemporaryFolder.h"
#include "support/WaylandSession.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

namespace tessary {
namespace {

using test::FakeGlobalShortcutsPortal;
using Registration = GlobalHotKeys::Registration;

constexpr Qt::KeyboardModifiers kCapture = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;

// The shortcuts against a stand-in portal on a bus of their own.
class PortalGlobalHotKeysTest : public ::testing::Test {
protected:
    test::RestrictedBus bus;
    std::unique_ptr<FakeGlobalShortcutsPortal> portal;

    void SetUp() override { ASSERT_FALSE(bus.address().isEmpty()); }
    // Qt keeps connections by name: without this the next test's connectToBus would get this
    // test's connection, to a bus that is gone.
    void TearDown() override { QDBusConnection::disconnectFromBus(QStringLiteral("shortcuts")); }

    void startPortal(FakeGlobalShortcutsPortal::Behaviour behaviour = {})
    {
        // Assignment destroys the old portal after the new one is built, so a test that starts
        // several resets portal first to keep two off the same bus.
        portal = std::make_unique<FakeGlobalShortcutsPortal>(bus.address(), std::move(behaviour));
    }

    // A repeated call gets the connection already open under this name. The response limit leaves
    // room for the 2 s answers of the late-answer test, yet is short enough to keep the case
    // without an answer brief.
    std::unique_ptr<PortalGlobalHotKeys> hotKeys()
    {
        return std::make_unique<PortalGlobalHotKeys>(
            QDBusConnection::connectToBus(bus.address(), QStringLiteral("shortcuts")),
            PortalGlobalHotKeys::Timeouts{.call = std::chrono::seconds(20),
                                          .response = std::chrono::seconds(3)});
    }

    // id → preferred trigger of one bind.
    static std::map<QString, QString> triggers(const QList<PortalShortcut>& shortcuts)
    {
        // Keyed by id, so two maps compare equal whatever order the shortcuts came in. The
        // description is checked along the way, as the result does not carry it.
        std::map<QString, QString> result;
        for (const PortalShortcut& shortcut : shortcuts) {
            EXPECT_FALSE(shortcut.properties.value(QStringLiteral("description")).toString().isEmpty());
            result[shortcut.id] = shortcut.properties.value(QStringLiteral("preferred_trigger")).toString();
        }
        return result;
    }
};

TEST_F(PortalGlobalHotKeysTest, TriggersAreNamedAsThePortalReadsThem)
{
    // Modifiers stand before the key, whose name is its XKB one: a small a, Page_Down, BackSpace.
    // An empty string stands for a combination that cannot be named.
    const struct {
        KeyCombination combination;
        QString text;
    } cases[] = {
        {{Qt::Key_4, kCapture}, QStringLiteral("CTRL+ALT+SHIFT+4")},
        {{Qt::Key_A, Qt::ControlModifier}, QStringLiteral("CTRL+a")},
        {{Qt::Key_F12, Qt::MetaModifier}, QStringLiteral("LOGO+F12")},
        {{Qt::Key_Print, {}}, QStringLiteral("Print")},
        {{Qt::Key_PageDown, Qt::AltModifier}, QStringLiteral("ALT+Page_Down")},
        {{Qt::Key_Backspace, Qt::ShiftModifier}, QStringLiteral("SHIFT+BackSpace")},
        // A key with no name the portal knows cannot be offered.
        {{Qt::Key_unknown, Qt::ControlModifier}, QString()},
        {{Qt::Key_Eacute, Qt::ControlModifier}, QString()},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(PortalGlobalHotKeys::triggerText(entry.combination), entry.text)
            << entry.text.toStdString();
}

TEST_F(PortalGlobalHotKeysTest, BindsEveryShortcutWithItsPreferredTriggerAndRebindsWithoutARemovedOne)
{
    startPortal();
    EXPECT_TRUE(PortalGlobalHotKeys::offeredOn(
        QDBusConnection::connectToBus(bus.address(), QStringLiteral("shortcuts")), std::chrono::seconds(5)));
    auto keys = hotKeys();
    ASSERT_EQ(test::addAndWait(*keys, 1, KeyCombination{Qt::Key_4, kCapture}), Registration::registered);
    ASSERT_EQ(test::addAndWait(*keys, 2, KeyCombination{Qt::Key_3, kCapture}), Registration::registered);
    // Changing a shortcut's combination replaces it, not adds to it.
    ASSERT_EQ(test::addAndWait(*keys, 2, KeyCombination{Qt::Key_5, kCapture}), Registration::registered);
    keys->remove(1);
    // A key the portal cannot name never reaches it.
    EXPECT_EQ(test::addAndWait(*keys, 3, KeyCombination{Qt::Key_unknown, kCapture}),
              Registration::unsupported);

    // The removal is asked for without waiting.
    test::waitUntil([&] { return portal->binds().size() >= 4; });
    const QList<QList<PortalShortcut>> binds = portal->binds();
    // Exactly four: two additions, one change and one removal. The unsupported key adds none, and
    // a wait above that ran out shows up here.
    ASSERT_EQ(binds.size(), 4);
    using Triggers = std::map<QString, QString>;
    // Each bind carries the full set wanted at that time, not the difference: the third has
    // shortcut 1 unchanged beside 2's new trigger, and the fourth leaves 1 out.
    EXPECT_EQ(triggers(binds[0]), (Triggers{{"1", "CTRL+ALT+SHIFT+4"}}));
    EXPECT_EQ(triggers(binds[1]), (Triggers{{"1", "CTRL+ALT+SHIFT+4"}, {"2", "CTRL+ALT+SHIFT+3"}}));
    EXPECT_EQ(triggers(binds[2]), (Triggers{{"1", "CTRL+ALT+SHIFT+4"}, {"2", "CTRL+ALT+SHIFT+5"}}));
    EXPECT_EQ(triggers(binds[3]), (Triggers{{"2", "CTRL+ALT+SHIFT+5"}}));
}

TEST_F(PortalGlobalHotKeysTest, APressActsOnceOnItsRelease)
{
    startPortal();
    auto keys = hotKeys();
    ASSERT_EQ(test::addAndWait(*keys, 1, KeyCombination{Qt::Key_4, kCapture}), Registration::registered);
    ASSERT_EQ(test::addAndWait(*keys, 2, KeyCombination{Qt::Key_3, kCapture}), Registration::registered);
    const QString session = portal->session();
    ASSERT_FALSE(session.isEmpty());
    QList<int> released;
    QObject::connect(keys.get(), &GlobalHotKeys::released, [&](int id) { released.append(id); });
    // Shortcut 2's press and release marks how far the portal's signals have been heard: they come in order.
    const auto pressAndReleaseTwo = [&](qsizetype heard) {
        portal->send(QStringLiteral("Activated"), QStringLiteral("2"), session);
        portal->send(QStringLiteral("Deactivated"), QStringLiteral("2"), session);
        // heard is the total of releases expected so far, counting this one. A failure here leaves
        // just the lambda, and the comparison after the call still runs.
        ASSERT_TRUE(test::waitUntil([&] { return released.size() == heard; }));
    };

    // Shortcut 1 stays pressed while 2 goes down and up, so a list holding just 2 shows that a
    // press alone does nothing.
    portal->send(QStringLiteral("Activated"), QStringLiteral("1"), session);
    pressAndReleaseTwo(1);
    EXPECT_EQ(released, (QList<int>{2})) << "the press acted";

    portal->send(QStringLiteral("Deactivated"), QStringLiteral("1"), session);
    // A second release without a press, and another session's pair, are not ours.
    portal->send(QStringLiteral("Deactivated"), QStringLiteral("1"), session);
    portal->send(QStringLiteral("Activated"), QStringLiteral("1"), QStringLiteral("/other/session"));
    portal->send(QStringLiteral("Deactivated"), QStringLiteral("1"), QStringLiteral("/other/session"));
    // Three in all: the earlier 2, one release of 1 and this 2. A release taken from the stray
    // signals would come before this one and break the list.
    pressAndReleaseTwo(3);
    EXPECT_EQ(released, (QList<int>{2, 1, 2}));

    // A removed shortcut no longer acts, though the portal still sends it.
    keys->remove(1);
    portal->send(QStringLiteral("Activated"), QStringLiteral("1"), session);
    portal->send(QStringLiteral("Deactivated"), QStringLiteral("1"), session);
    pressAndReleaseTwo(4);
    EXPECT_EQ(released, (QList<int>{2, 1, 2, 2}));
}

TEST_F(PortalGlobalHotKeysTest, WhatThePortalDoesNotGrantIsRefusedAndNothingElseChanges)
{
    // A code of 1 is a portal answer other than success, nullopt leaves the request unanswered
    // until the time limit, and withheld names the id missing from an otherwise granted bind.
    const struct {
        const char* label;
        FakeGlobalShortcutsPortal::Behaviour behaviour;
    } cases[] = {
        {"the session refused", {.sessionCode = 1}},
        {"no answer to the session", {.sessionCode = std::nullopt}},
        {"the bind refused", {.bindCode = 1}},
        {"the bind answered without it", {.withheld = QStringLiteral("1")}},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.label);
        startPortal(entry.behaviour);
        auto keys = hotKeys();
        // The portal is there in all four cases, so shortcuts count as offered even though the
        // request then fails.
        EXPECT_TRUE(keys->offered());
        EXPECT_EQ(test::addAndWait(*keys, 1, KeyCombination{Qt::Key_4, kCapture}), Registration::refused);
        keys->remove(1);
        portal.reset();
        keys.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("shortcuts"));
    }
    // No portal at all: nothing hangs or crashes, and nothing is offered.
    EXPECT_FALSE(PortalGlobalHotKeys::offeredOn(
        QDBusConnection::connectToBus(bus.address(), QStringLiteral("shortcuts")), std::chrono::seconds(5)));
    // The temporary lives to the end of the full expression, so the hot keys outlast the wait.
    EXPECT_EQ(test::addAndWait(*hotKeys(), 1, KeyCombination{Qt::Key_4, kCapture}), Registration::refused);
}

TEST_F(PortalGlobalHotKeysTest, TheShortcutSettingSaysWhenTheDesktopRefuses)
{
    // The test relies on the registry binding captureRegion under the id 0.
    startPortal({.withheld = QStringLiteral("0")});
    auto keys = hotKeys();
    const test::TemporaryFolder folder;
    SettingsStore settings(folder.file(QStringLiteral("settings.json")));
    ShortcutRegistry registry(settings, *keys);
    registry.onRelease(ShortcutName::captureRegion, [] {});
    std::optional<QString> refusal;
    QObject::connect(&registry, &ShortcutRegistry::refused,
                     [&](ShortcutName, const QString& message) { refusal = message; });
    // No value means that nothing spoke against the combination at once, not that it was granted;
    // the refusal comes through the refused signal while the event loop runs.
    ASSERT_EQ(registry.setCombination(ShortcutName::captureRegion, KeyCombination{Qt::Key_7, kCapture}),
              std::nullopt)
        << "the desktop's answer comes later";
    test::waitUntil([&] { return refusal.has_value(); });
    ASSERT_TRUE(refusal);
    EXPECT_TRUE(refusal->contains(QStringLiteral("The desktop did not grant"))) << refusal->toStdString();
}

TEST_F(PortalGlobalHotKeysTest, ALateAnswerLeavesTheWindowRunningAndTheRecorderShowsItWhenItComes)
{
    using namespace std::chrono;
    constexpr milliseconds kAnswerDelay = seconds(2);
    const struct {
        const char* label;
        QString withheld;
        QString shown;
        bool refused;
    } cases[] = {
        {"granted", QString(), QStringLiteral("Ctrl+Alt+Shift+7"), false},
        {"refused", QStringLiteral("0"), QStringLiteral("Ctrl+Alt+Shift+4"), true},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.label);
        // As when the desktop asks the user and the user takes a while.
        startPortal({.withheld = entry.withheld, .answerDelay = kAnswerDelay});
        auto keys = hotKeys();
        const test::TemporaryFolder folder;
        SettingsStore settings(folder.file(QStringLiteral("settings.json")));
        ShortcutRegistry registry(settings, *keys);

        // The main thread's timer measures how long the event loop is held up at most.
        QTimer ticker;
        ticker.setInterval(10);
        auto last = steady_clock::now();
        milliseconds longestGap{0};
        // Measures the time between ticks, about 10 ms when the loop is free; a blocking wait of 2
        // s would show as one gap of about that length.
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const auto now = steady_clock::now();
            longestGap = std::max(longestGap, duration_cast<milliseconds>(now - last));
            last = now;
        });
        ticker.start();
        // Taken again after the start so that the setup is not counted. The calls that follow are:
        // if one of them blocks, the next tick shows it.
        last = steady_clock::now();

        registry.onRelease(ShortcutName::captureRegion, [] {});
        ShortcutRecorder recorder(registry, ShortcutName::captureRegion);
        auto* button = recorder.findChild<QPushButton*>();
        ASSERT_NE(button, nullptr);
        // The click starts the recording; the key press is then delivered by sendEvent, which
        // returns after it is handled, so the text can be read right away.
        button->click();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_7, kCapture);
        QCoreApplication::sendEvent(button, &press);
        EXPECT_EQ(recorder.shownText(), QStringLiteral("Ctrl+Alt+Shift+7 (waiting for the desktop)"));
        EXPECT_EQ(registry.combination(ShortcutName::captureRegion), (KeyCombination{Qt::Key_4, kCapture}))
            << "the old combination stays until the desktop answers";

        EXPECT_TRUE(test::waitUntil([&] { return recorder.shownText() == entry.shown; }))
            << recorder.shownText().toStdString();
        ticker.stop();
        std::printf("longest main-thread gap while the portal answered late: %lld ms\n",
                    static_cast<long long>(longestGap.count()));
        // Each of the requests (session, first bind, new bind) took the answer delay to answer, so a wait for
        // any of them holds the loop at least that long; anything shorter is the machine's load, not a wait.
        EXPECT_LT(longestGap, kAnswerDelay);
        // A refusal keeps the old combination in the registry and explains itself in the recorder;
        // a grant leaves no message and is written to the settings.
        if (entry.refused) {
            EXPECT_TRUE(
                recorder.message().contains(QStringLiteral("The desktop did not grant Ctrl+Alt+Shift+7")))
                << recorder.message().toStdString();
            EXPECT_EQ(registry.combination(ShortcutName::captureRegion),
                      (KeyCombination{Qt::Key_4, kCapture}));
        } else {
            EXPECT_TRUE(recorder.message().isEmpty()) << recorder.message().toStdString();
            EXPECT_EQ(settings.stringValue(ShortcutRegistry::settingsKey(ShortcutName::captureRegion)),
                      QStringLiteral("Ctrl+Alt+Shift+7"));
        }
        portal.reset();
        keys.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("shortcuts"));
    }
}

} // namespace
} // namespace tessary
