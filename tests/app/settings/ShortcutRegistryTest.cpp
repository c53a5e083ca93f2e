/*
 * Drives ShortcutRegistry and ShortcutRecorder against a test X server, with key presses sent
 * through that server or straight to the recorder's button. A combination passes through
 * setCombination, which claims it from the hot key backend and keeps its text in the settings
 * file; a refusal comes back as a message, and std::nullopt means accepted. The fixture joins a
 * temporary settings file, an XCB backend and a registry, and a second XcbGlobalHotKeys on the
 * same display plays another program. Keys sent through the server arrive later, so tests wait for
 * an effect or let time pass before asserting that nothing happened. The last test swaps in a
 * backend that offers no shortcuts and needs no fixture.
 */
#include "app/settings/ShortcutRegistry.h"
#include "app/settings/ShortcutRecorder.h"

#include "core/settings/SettingsStore.h"
#include "platform/unavailable/UnavailableGlobalHotKeys.h"
#include "platform/x11/XcbGlobalHotKeys.h"
#include "support/EventLoop.h"
#include "support/QtPrinting.h"
#include "support/TemporaryFolder.h"
#include "support/XServer.h"

#include <QFile>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

namespace tessary {
namespace {

using namespace std::chrono_literals;

constexpr Qt::KeyboardModifiers kCtrlAlt = Qt::ControlModifier | Qt::AltModifier;

// Runs the event loop for at least 200 ms (40 rounds of 5 ms). It serves checks that something did
// not happen: there is no condition to wait for, so a late or unwanted handler must be given time
// to show itself.
void settle()
{
    for (int i = 0; i < 40; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
}

class ShortcutRegistryTest : public ::testing::Test {
protected:
    // Opens a fresh store on the same file at each call, so a second call reads what the first
    // store wrote, as a later run of the program would.
    std::unique_ptr<SettingsStore> openSettings() const
    {
        return std::make_unique<SettingsStore>(m_folder.file(QStringLiteral("defaults.json")));
    }

    // The order of these members matters: openSettings() needs the folder, and the registry is
    // built on the settings and the hot keys. Destruction runs in reverse, so the registry goes
    // before what it refers to.
    test::TemporaryFolder m_folder;
    std::unique_ptr<SettingsStore> m_settings = openSettings();
    XcbGlobalHotKeys m_hotKeys{test::XServer::shared()->display()};
    ShortcutRegistry m_registry{*m_settings, m_hotKeys};
};

TEST_F(ShortcutRegistryTest, TwoNamesHaveDefaultsAndReadingWritesNothing)
{
    EXPECT_EQ(ShortcutRegistry::text(*m_registry.combination(ShortcutName::captureRegion)),
              QStringLiteral("Ctrl+Alt+Shift+4"));
    EXPECT_EQ(ShortcutRegistry::text(*m_registry.combination(ShortcutName::captureDisplay)),
              QStringLiteral("Ctrl+Alt+Shift+3"));
    // These three names have no default, so combination() is empty for them; the two checks above
    // may dereference its result because a default exists there.
    for (const ShortcutName name :
         {ShortcutName::stopRecording, ShortcutName::captureWindow, ShortcutName::captureProtectedRegion})
        EXPECT_FALSE(m_registry.combination(name).has_value())
            << ShortcutRegistry::nameText(name).toStdString();
    // The defaults come from code and not from the file, so asking for them must not create it.
    EXPECT_FALSE(QFile::exists(m_settings->filePath()));
}

TEST_F(ShortcutRegistryTest, HandlersRunOnReleaseOfTheirOwnCombination)
{
    std::vector<ShortcutName> ran;
    // A handler sits under each name, so a press that reached the wrong one would show up in the
    // list.
    for (const ShortcutName name : kShortcutNames)
        m_registry.onRelease(name, [&ran, name] { ran.push_back(name); });
    test::XServer::shared()->pressKeys(QStringLiteral("ctrl+alt+shift+3"));
    ASSERT_TRUE(test::waitUntil([&] { return !ran.empty(); }));
    // The wait above ends at the first handler. Going on for a while lets a second run or another
    // name's handler appear, and the comparison with a one-element list would then fail.
    settle();
    EXPECT_EQ(ran, std::vector<ShortcutName>{ShortcutName::captureDisplay});
}

TEST_F(ShortcutRegistryTest, AChosenCombinationActsAtOnceAndIsKept)
{
    int regionCaptures = 0;
    m_registry.onRelease(ShortcutName::captureRegion, [&] { ++regionCaptures; });
    ASSERT_EQ(m_registry.setCombination(ShortcutName::captureRegion, KeyCombination{Qt::Key_K, kCtrlAlt}),
              std::nullopt);
    // The file holds the readable text of the combination, the same form that
    // ShortcutRegistry::text gives.
    EXPECT_EQ(m_settings->stringValue(ShortcutRegistry::settingsKey(ShortcutName::captureRegion)),
              QStringLiteral("Ctrl+Alt+K"));

    // The replaced default must have been given up at once, without a restart. It is pressed
    // before the new combination, so the count is still 0 when it is checked.
    test::XServer::shared()->pressKeys(QStringLiteral("ctrl+alt+shift+4"));
    settle();
    EXPECT_EQ(regionCaptures, 0) << "the default no longer acts";
    test::XServer::shared()->pressKeys(QStringLiteral("ctrl+alt+k"));
    ASSERT_TRUE(test::waitUntil([&] { return regionCaptures == 1; }));

    // Cleared, a name with a default stays without one, also in a later run.
    ASSERT_EQ(m_registry.setCombination(ShortcutName::captureDisplay, std::nullopt), std::nullopt);
    // The first store and registry are still alive here, so the choice must already be in the file
    // when setCombination returns. No key is pressed for the later registry; the test compares
    // just what it read.
    const auto reopened = openSettings();
    XcbGlobalHotKeys otherHotKeys(test::XServer::shared()->display());
    const ShortcutRegistry later(*reopened, otherHotKeys);
    // The cleared display shortcut must be told apart from one never set: the latter would fall
    // back to Ctrl+Alt+Shift+3.
    EXPECT_EQ(later.combination(ShortcutName::captureRegion), (KeyCombination{Qt::Key_K, kCtrlAlt}));
    EXPECT_EQ(later.combination(ShortcutName::captureDisplay), std::nullopt);
}

TEST_F(ShortcutRegistryTest, ACombinationInUseIsRefusedAndTheOldOneKeepsActing)
{
    // X gives a key grab to one client at a time, so this claim must come first for the registry's
    // own attempt at Ctrl+Alt+K to be turned down.
    XcbGlobalHotKeys otherProgram(test::XServer::shared()->display());
    ASSERT_EQ(otherProgram.add(1, KeyCombination{Qt::Key_K, kCtrlAlt}),
              GlobalHotKeys::Registration::registered);
    int regionCaptures = 0;
    m_registry.onRelease(ShortcutName::captureRegion, [&] { ++regionCaptures; });

    EXPECT_EQ(m_registry.setCombination(ShortcutName::captureRegion, KeyCombination{Qt::Key_K, kCtrlAlt}),
              QStringLiteral("Ctrl+Alt+K is already used by another program. Choose another shortcut."));
    // This is the default of captureDisplay, so the clash lies within the registry and gets a
    // message of its own, different from the one for a foreign program.
    EXPECT_EQ(m_registry.setCombination(ShortcutName::captureWindow,
                                        KeyCombination{Qt::Key_3, kCtrlAlt | Qt::ShiftModifier}),
              QStringLiteral("Ctrl+Alt+Shift+3 is already used by another Tessary shortcut."));
    EXPECT_FALSE(QFile::exists(m_settings->filePath())) << "nothing refused is kept";

    // A failed change must leave the earlier claim in force: after both refusals the region
    // default still reaches its handler.
    test::XServer::shared()->pressKeys(QStringLiteral("ctrl+alt+shift+4"));
    EXPECT_TRUE(test::waitUntil([&] { return regionCaptures == 1; }));
}

TEST_F(ShortcutRegistryTest, TheRecorderTakesATypedCombinationAndSaysWhyOneIsRefused)
{
    XcbGlobalHotKeys otherProgram(test::XServer::shared()->display());
    ASSERT_EQ(otherProgram.add(1, KeyCombination{Qt::Key_K, kCtrlAlt}),
              GlobalHotKeys::Registration::registered);
    ShortcutRecorder recorder(m_registry, ShortcutName::captureWindow);
    auto* button = recorder.findChild<QPushButton*>();
    ASSERT_NE(button, nullptr);
    // Sends the key press directly to the button, past the X server and keyboard focus. The
    // recorder need not be shown, and sendEvent returns after the event is handled, so the result
    // can be checked on the next line.
    const auto type = [&](int key, Qt::KeyboardModifiers modifiers) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QCoreApplication::sendEvent(button, &press);
    };
    EXPECT_EQ(recorder.shownText(), QStringLiteral("Record Shortcut"));

    button->click();
    EXPECT_TRUE(recorder.isRecording());
    // Holding Ctrl on the way to Ctrl+Alt+K arrives as a key press of its own, so recording has to
    // go on past it.
    type(Qt::Key_Control, Qt::ControlModifier);
    EXPECT_TRUE(recorder.isRecording()) << "a modifier alone is not a combination";
    type(Qt::Key_K, kCtrlAlt);
    EXPECT_EQ(recorder.message(),
              QStringLiteral("Ctrl+Alt+K is already used by another program. Choose another shortcut."));
    EXPECT_EQ(recorder.shownText(), QStringLiteral("Record Shortcut"));

    // The refusal ended the recording, so another click is needed to start a new one. Success then
    // also clears the old message.
    button->click();
    type(Qt::Key_J, kCtrlAlt);
    EXPECT_EQ(recorder.shownText(), QStringLiteral("Ctrl+Alt+J"));
    EXPECT_TRUE(recorder.message().isEmpty());
    EXPECT_EQ(m_registry.combination(ShortcutName::captureWindow), (KeyCombination{Qt::Key_J, kCtrlAlt}));

    // A combination's "&" is shown as itself, not taken for the button's mnemonic and dropped.
    button->click();
    type(Qt::Key_Ampersand, kCtrlAlt);
    EXPECT_EQ(recorder.shownText(), QStringLiteral("Ctrl+Alt+&"));
    // Drawn as the button draws its text, it takes the room of the literal text.
    const QFontMetrics metrics(button->font());
    // In mnemonic mode Qt measures a doubled ampersand as one and swallows a single one as a
    // marker. Equal sizes therefore show that the button's text is escaped exactly once.
    EXPECT_EQ(metrics.size(Qt::TextShowMnemonic, button->text()),
              metrics.size(0, QStringLiteral("Ctrl+Alt+&")));
    // Puts Ctrl+Alt+J back, so that the Escape step below has a known combination to keep.
    button->click();
    type(Qt::Key_J, kCtrlAlt);

    button->click();
    type(Qt::Key_Escape, Qt::NoModifier);
    EXPECT_EQ(recorder.shownText(), QStringLiteral("Ctrl+Alt+J")) << "Escape keeps the combination";
    button->click();
    // While recording, a bare Backspace clears the name instead of being taken as a key.
    // captureWindow has no default to fall back on, so the button returns to its first text.
    type(Qt::Key_Backspace, Qt::NoModifier);
    EXPECT_EQ(recorder.shownText(), QStringLiteral("Record Shortcut"));
    EXPECT_EQ(m_registry.combination(ShortcutName::captureWindow), std::nullopt);
}

TEST_F(ShortcutRegistryTest, AShiftedCombinationTypedOnTheKeyboardIsKeptAndShownByItsKey)
{
    ShortcutRecorder recorder(m_registry, ShortcutName::captureWindow);
    int windowCaptures = 0;
    m_registry.onRelease(ShortcutName::captureWindow, [&] { ++windowCaptures; });
    recorder.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&recorder));
    // Gives the window the X input focus from outside, because the keys below go to whichever
    // window has it. The tool runs in the test server's environment to reach the same display.
    QProcess focus;
    focus.setProcessEnvironment(test::XServer::shared()->processEnvironment());
    focus.start(QStringLiteral("xdotool"),
                {QStringLiteral("windowfocus"), QString::number(recorder.winId())});
    ASSERT_TRUE(focus.waitForFinished(20000));
    ASSERT_EQ(focus.exitCode(), 0);
    // waitForFinished does not run the event loop of this thread's widgets, so the activation is
    // noticed in this wait.
    ASSERT_TRUE(test::waitUntil([&] { return recorder.isActiveWindow(); }));
    auto* button = recorder.findChild<QPushButton*>();
    ASSERT_NE(button, nullptr);
    button->click();
    ASSERT_TRUE(test::waitUntil([&] { return button->hasFocus(); }));

    // Through the X server, as a keyboard types it: Shift makes "&" of the 7 key on this layout.
    test::XServer::shared()->pressKeys(QStringLiteral("ctrl+alt+shift+7"));
    // These keys take the way through the server, so the end of the recording must be waited for,
    // unlike with sendEvent.
    ASSERT_TRUE(test::waitUntil([&] { return !recorder.isRecording(); }));
    // Qt reports the shifted key by the character it makes. The recorder has to go back to the key
    // itself: Key_7 with Shift, and not Key_Ampersand.
    EXPECT_EQ(recorder.shownText(), QStringLiteral("Ctrl+Alt+Shift+7"));
    EXPECT_EQ(m_registry.combination(ShortcutName::captureWindow),
              (KeyCombination{Qt::Key_7, kCtrlAlt | Qt::ShiftModifier}));

    // The combination kept is the one the keyboard gives.
    test::XServer::shared()->pressKeys(QStringLiteral("ctrl+alt+shift+7"));
    EXPECT_TRUE(test::waitUntil([&] { return windowCaptures == 1; }));
}

// The refusal for a desktop without global shortcuts comes before the check for duplicates:
// Ctrl+Alt+Shift+3 belongs to captureDisplay, yet the answer is the same notice and not the one
// about another Tessary shortcut.
TEST(ShortcutsWhereTheDesktopOffersNone, TheRecordersSaySoFromTheStartAndNoCombinationIsKept)
{
    const test::TemporaryFolder folder;
    SettingsStore settings(folder.file(QStringLiteral("defaults.json")));
    UnavailableGlobalHotKeys hotKeys;
    ShortcutRegistry registry(settings, hotKeys);
    const QString notOffered =
        QStringLiteral("This desktop does not offer global shortcuts. Capture from the tray menu instead.");

    ShortcutRecorder recorder(registry, ShortcutName::captureWindow);
    auto* button = recorder.findChild<QPushButton*>();
    ASSERT_NE(button, nullptr);
    // The notice stands before any click, so the user need not try a combination to learn that it
    // cannot work.
    EXPECT_EQ(recorder.message(), notOffered);
    button->click();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_J, kCtrlAlt);
    QCoreApplication::sendEvent(button, &press);
    EXPECT_EQ(recorder.message(), notOffered);
    EXPECT_EQ(recorder.shownText(), QStringLiteral("Record Shortcut"));
    // Also a combination another name of ours has.
    EXPECT_EQ(registry.setCombination(ShortcutName::captureWindow,
                                      KeyCombination{Qt::Key_3, kCtrlAlt | Qt::ShiftModifier}),
              std::optional(notOffered));
    EXPECT_FALSE(QFile::exists(settings.filePath())) << "nothing refused is kept";
}

} // namespace
} // namespace tessary
