/*
 * Drives XcbGlobalHotKeys on the shared test X server, pressing keys with the xdotool program and
 * checking which ids come back through the released signal. The fixture's handler appends every id
 * to a vector, so its content shows both how often and in which order combinations acted. After
 * sending keys, a test waits for an expected count, or settles first when the point is that
 * nothing more should come.
 */
#include "platform/x11/XcbGlobalHotKeys.h"

#include "support/EventLoop.h"
#include "support/XServer.h"

#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

namespace tessary {
namespace {

using namespace std::chrono_literals;

const KeyCombination kCaptureRegion{Qt::Key_4, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier};
const KeyCombination kCaptureDisplay{Qt::Key_3, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier};

// Key presses and releases through XTest, as a keyboard would send them.
void xdotool(const QStringList& arguments)
{
    QProcess tool;
    tool.setProcessEnvironment(test::XServer::shared()->processEnvironment());
    tool.start(QStringLiteral("xdotool"), arguments);
    // A failing ASSERT leaves only this helper: the test that called it carries on and fails again
    // at its own checks.
    ASSERT_TRUE(tool.waitForFinished(20000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
}

// Serves events for a while, so a signal that should not come has had every chance to.
void settle()
{
    // Thirty rounds of 5 ms make a pause of at least about 150 ms.
    for (int i = 0; i < 30; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
}

class XcbGlobalHotKeysTest : public ::testing::Test {
protected:
    XcbGlobalHotKeysTest()
        : hotKeys(test::XServer::shared()->display())
    {
        QObject::connect(&hotKeys, &GlobalHotKeys::released, [this](int id) { released.push_back(id); });
    }

    XcbGlobalHotKeys hotKeys;
    std::vector<int> released;
};

TEST_F(XcbGlobalHotKeysTest, ACombinationActsOnReleaseNotOnPress)
{
    ASSERT_EQ(hotKeys.add(1, kCaptureRegion), GlobalHotKeys::Registration::registered);
    ASSERT_EQ(hotKeys.add(2, kCaptureDisplay), GlobalHotKeys::Registration::registered);

    // Held past the keyboard's auto-repeat delay: the repeats are neither presses nor releases.
    xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl+alt+shift+4")});
    // Eight settles hold the keys for about 1.2 s while events are being served.
    for (int i = 0; i < 8; ++i)
        settle();
    EXPECT_TRUE(released.empty()) << "pressing and holding does nothing";
    // Only the 4 goes up while the modifiers are still held: this release alone has to fire the
    // id. Letting the modifiers go afterwards must add nothing, hence the comparison with exactly
    // one entry.
    xdotool({QStringLiteral("keyup"), QStringLiteral("4")});
    ASSERT_TRUE(test::waitUntil([&] { return !released.empty(); }));
    xdotool({QStringLiteral("keyup"), QStringLiteral("ctrl+alt+shift")});
    settle();
    EXPECT_EQ(released, std::vector<int>{1});

    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+shift+3")});
    ASSERT_TRUE(test::waitUntil([&] { return released.size() == 2; }));
    EXPECT_EQ(released, (std::vector<int>{1, 2}));

    // Without every modifier it is another combination.
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+4")});
    settle();
    EXPECT_EQ(released.size(), 2u);
}

TEST_F(XcbGlobalHotKeysTest, LockKeysDoNotMatter)
{
    ASSERT_EQ(hotKeys.add(1, kCaptureRegion), GlobalHotKeys::Registration::registered);
    // Each lock key is pressed once to turn it on and again to turn it off, so the second round
    // runs with Caps Lock alone and the shared server is left as it was found. One release per
    // round gives the two expected below.
    for (const QString& lock : {QStringLiteral("Num_Lock"), QStringLiteral("Caps_Lock")}) {
        xdotool({QStringLiteral("key"), lock});
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+shift+4")});
        xdotool({QStringLiteral("key"), lock});
    }
    EXPECT_TRUE(test::waitUntil([&] { return released.size() == 2; })) << released.size();
}

TEST_F(XcbGlobalHotKeysTest, ACombinationAnotherProgramHoldsIsTakenAndLeftToIt)
{
    // A second instance on the same display plays the other program, with its own id and its own
    // list of releases.
    XcbGlobalHotKeys other(test::XServer::shared()->display());
    std::vector<int> otherReleased;
    QObject::connect(&other, &GlobalHotKeys::released, [&](int id) { otherReleased.push_back(id); });
    ASSERT_EQ(other.add(7, kCaptureRegion), GlobalHotKeys::Registration::registered);

    EXPECT_EQ(hotKeys.add(1, kCaptureRegion), GlobalHotKeys::Registration::taken);
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+shift+4")});
    ASSERT_TRUE(test::waitUntil([&] { return !otherReleased.empty(); })) << "the holder still gets it";
    EXPECT_TRUE(released.empty());

    // Once the other program lets go, the combination can be had.
    other.remove(7);
    // Succeeds only if remove() gave up the grab on the server, not just the entry in the other
    // instance.
    EXPECT_EQ(hotKeys.add(1, kCaptureRegion), GlobalHotKeys::Registration::registered);
}

TEST_F(XcbGlobalHotKeysTest, RemovedOrReplacedCombinationsStopActing)
{
    ASSERT_EQ(hotKeys.add(1, kCaptureRegion), GlobalHotKeys::Registration::registered);
    // Adding under an id already in use succeeds and replaces its combination, so id 1 now answers
    // to 3 and no longer to 4.
    ASSERT_EQ(hotKeys.add(1, kCaptureDisplay), GlobalHotKeys::Registration::registered);
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+shift+4")});
    settle();
    EXPECT_TRUE(released.empty()) << "the old combination was replaced";
    hotKeys.remove(1);
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+shift+3")});
    settle();
    EXPECT_TRUE(released.empty());
    EXPECT_EQ(hotKeys.add(2, KeyCombination{Qt::Key_unknown, Qt::ControlModifier}),
              GlobalHotKeys::Registration::unsupported);
}

} // namespace
} // namespace tessary
