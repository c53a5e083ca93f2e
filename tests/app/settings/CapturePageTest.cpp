/*
 * Builds the settings page for capture shortcuts and screen access from a real shortcut registry
 * and library model, then reads its widgets back. A key typed into a recorder is followed to the
 * stored setting, and from there to a key press sent through the X server, which must come back as
 * a call of the registered handler. A second hot-key object on the same display plays a competing
 * program. The tests that click show the host widget first and wait until it is exposed.
 */
#include "app/settings/CaptureSettingsSections.h"
#include "app/settings/SettingsPageContents.h"
#include "app/settings/ShortcutRecorder.h"
#include "app/settings/ShortcutRegistry.h"
#include "app/settings/TessarySettingsView.h"

#include "app/model/LibraryModelFixture.h"
#include "core/settings/SettingsStore.h"
#include "core/update/UpdateBundle.h"
#include "core/update/UpdateController.h"
#include "platform/x11/XcbGlobalHotKeys.h"
#include "support/EventLoop.h"
#include "support/XServer.h"

#include <QFormLayout>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace tessary;
using namespace tessary::test;

namespace {

// Gives the first section of the wanted type, or null when the page was built without one, as
// happens to the keyboard section when there is no registry.
template <class Section> Section* sectionOf(const QList<QWidget*>& sections)
{
    for (QWidget* section : sections) {
        if (auto* found = qobject_cast<Section*>(section))
            return found;
    }
    return nullptr;
}

// The cast is unchecked, so every widget in the list must be a SettingsSection. The headers keep
// the page's order, which the tests compare as well.
QStringList headersOf(const QList<QWidget*>& sections)
{
    QStringList headers;
    for (QWidget* section : sections)
        headers.append(static_cast<SettingsSection*>(section)->header());
    return headers;
}

// Sets an environment variable for one scope.
class ScopedEnvironment {
public:
    // The old value and whether there was one are read in the initialisers, before the body
    // overwrites the variable.
    ScopedEnvironment(const char* name, const QByteArray& value)
        : m_name(name)
        , m_old(qgetenv(name))
        , m_had(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    // A variable that was not set before is removed again, since one set to an empty value still
    // counts as set.
    ~ScopedEnvironment()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Just the pointer is kept and the destructor uses it again, so the name must outlive the
    // object; string literals do.
    const char* m_name;
    QByteArray m_old;
    bool m_had;
};

// The Capture & Recording page over the real registry, whose combinations are grabbed on the test's X
// server.
class CapturePageTest : public LibraryModelFixture {
protected:
    // The registry is built from hotKeys, so hotKeys has to be declared before it. The page comes
    // last and is therefore destroyed first, while the model, the updater and the registry handed
    // to its sections still exist.
    XcbGlobalHotKeys hotKeys{XServer::shared()->display()};
    ShortcutRegistry registry{*settings, hotKeys};
    UpdateController updates{UpdateController::Environment{.bundle = UpdateBundle{}}};
    std::unique_ptr<LibraryModel> model = makeModel();
    QWidget page;

    // Passing null for the shortcuts builds the page without its keyboard section.
    QList<QWidget*> sections(ShortcutRegistry* shortcuts)
    {
        return settingsPageSections(
            SettingsPage::capture,
            {.library = librarySettingsParts(*model), .updates = updates, .shortcuts = shortcuts}, &page);
    }
};

} // namespace

TEST_F(CapturePageTest, FiveRecordersInTheirOrderThenTheDesktopsNote)
{
    const QList<QWidget*> built = sections(&registry);
    ASSERT_EQ(headersOf(built), (QStringList{"System screenshots", "Keyboard shortcuts", "Permissions"}));
    auto* keyboard = sectionOf<KeyboardShortcutsSection>(built);
    ASSERT_NE(keyboard, nullptr);
    auto* form = keyboard->findChild<QFormLayout*>();
    ASSERT_NE(form, nullptr);
    QStringList labels;
    QStringList names;
    // Labels and fields are read row by row, so a recorder standing beside the wrong label shows
    // up as a mismatch at the same index in both lists.
    for (int row = 0; row < form->rowCount(); ++row) {
        labels.append(static_cast<QLabel*>(form->itemAt(row, QFormLayout::LabelRole)->widget())->text());
        names.append(form->itemAt(row, QFormLayout::FieldRole)->widget()->objectName());
    }
    EXPECT_EQ(labels, (QStringList{"Capture region:", "Capture display:", "Capture window:",
                                   "Protected region:", "Stop recording:"}));
    EXPECT_EQ(names, (QStringList{"captureRegion", "captureDisplay", "captureWindow",
                                  "captureProtectedRegion", "stopRecording"}));
    EXPECT_EQ(keyboard->recorders()[0]->shownText(), QStringLiteral("Ctrl+Alt+Shift+4"));

    // Without registered shortcuts there is nothing to record.
    EXPECT_EQ(headersOf(sections(nullptr)), (QStringList{"System screenshots", "Permissions"}));
}

TEST_F(CapturePageTest, TheDesktopsNoteFollowsHowTheScreenIsRead)
{
    const struct {
        QByteArray sessionType;
        bool portal;
    } cases[] = {{"x11", false}, {"wayland", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sessionType.toStdString());
        const ScopedEnvironment type("XDG_SESSION_TYPE", c.sessionType);
        // Both variables are set in both cases, so the result does not depend on the session the
        // tests run in. For x11 the display name is set to empty.
        const ScopedEnvironment display("WAYLAND_DISPLAY", c.portal ? "wayland-0" : "");
        const QList<QWidget*> built = sections(nullptr);
        auto* access = sectionOf<ScreenAccessSection>(built);
        ASSERT_NE(access, nullptr);
        QStringList texts;
        for (const QLabel* label : access->findChildren<QLabel*>())
            texts.append(label->text());
        EXPECT_TRUE(texts.contains(ScreenAccessSection::noteText(c.portal)))
            << texts.join(" | ").toStdString();
        EXPECT_FALSE(texts.contains(ScreenAccessSection::noteText(!c.portal)));
    }
    EXPECT_NE(ScreenAccessSection::noteText(true), ScreenAccessSection::noteText(false));
}

TEST_F(CapturePageTest, ACombinationRecordedOnThePageIsTheOneTheSystemAnswers)
{
    int windowCaptures = 0;
    // The handler is registered before the page is built and counts its calls, so the last check
    // can tell one capture from none or several.
    registry.onRelease(ShortcutName::captureWindow, [&] { ++windowCaptures; });
    const QList<QWidget*> built = sections(&registry);
    auto* keyboard = sectionOf<KeyboardShortcutsSection>(built);
    // Index 2 is the third row, after region and display; the object name confirms it before the
    // test goes on.
    ShortcutRecorder* recorder = keyboard->recorders()[2];
    ASSERT_EQ(recorder->objectName(), QStringLiteral("captureWindow"));
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));

    auto* button = recorder->findChild<QPushButton*>();
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(recorder->isRecording());
    QTest::keyClick(button, Qt::Key_J, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(recorder->shownText(), QStringLiteral("Ctrl+Alt+J"));
    EXPECT_EQ(settings->stringValue(ShortcutRegistry::settingsKey(ShortcutName::captureWindow)),
              QStringLiteral("Ctrl+Alt+J"));

    // This press goes through the X server and not to the widget, so it arrives only by way of the
    // new grab. Delivery takes a turn of the event loop, hence the wait.
    XServer::shared()->pressKeys(QStringLiteral("ctrl+alt+j"));
    EXPECT_TRUE(waitUntil([&] { return windowCaptures == 1; }));
}

TEST_F(CapturePageTest, ACombinationAnotherProgramHoldsIsRefusedOnThePage)
{
    // X lets one client at a time grab a combination. Taking Ctrl+Alt+L here first makes the
    // page's later attempt fail.
    XcbGlobalHotKeys otherProgram(XServer::shared()->display());
    ASSERT_EQ(otherProgram.add(1, KeyCombination{Qt::Key_L, Qt::ControlModifier | Qt::AltModifier}),
              GlobalHotKeys::Registration::registered);
    // An empty handler is enough, because the test looks at the refusal and not at a capture.
    registry.onRelease(ShortcutName::captureDisplay, [] {});
    const QList<QWidget*> built = sections(&registry);
    ShortcutRecorder* recorder = sectionOf<KeyboardShortcutsSection>(built)->recorders()[1];
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));

    auto* button = recorder->findChild<QPushButton*>();
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::keyClick(button, Qt::Key_L, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(recorder->message(),
              QStringLiteral("Ctrl+Alt+L is already used by another program. Choose another shortcut."));
    // After the refusal the recorder shows the combination it had before, not the one just typed.
    EXPECT_EQ(recorder->shownText(), QStringLiteral("Ctrl+Alt+Shift+3"));
}
