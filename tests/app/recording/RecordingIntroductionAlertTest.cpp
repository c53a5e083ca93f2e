/*
 * Runs the introduction shown before recording with its real alert, settings file, clicks and
 * keys. One test compares the alert's texts and buttons with what is expected. The other answers
 * it in four ways, then reads the settings file again and starts a second introduction, to see
 * that an acknowledgement is stored only when the user goes on. The alert is not handed to the
 * tests, so they find it among the application's top-level widgets.
 */
#include "app/recording/RecordingIntroductionAlert.h"
#include "app/recording/RecordingIntroduction.h"
#include "app/recording/RecordingStopGuide.h"
#include "core/settings/SettingsStore.h"
#include "support/EventLoop.h"
#include "support/TemporaryFolder.h"
#include "support/XServer.h"

#include "RecordingTestScreen.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

namespace tessary::test {
namespace {

// Needs the alert to be active as well as visible, because some tests answer it with keys. Answers
// null if none appears in time.
RecordingIntroductionAlert* shownAlert()
{
    RecordingIntroductionAlert* found = nullptr;
    waitUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* alert = qobject_cast<RecordingIntroductionAlert*>(widget);
                alert != nullptr && alert->isVisible() && alert->windowHandle()->isExposed() &&
                alert->isActiveWindow())
                found = alert;
        return found != nullptr;
    });
    return found;
}

// Looks once, without waiting. A hidden alert that has not been deleted yet counts as gone.
bool noAlertShown()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<RecordingIntroductionAlert*>(widget) != nullptr && widget->isVisible())
            return false;
    return true;
}

QPoint alertButtonOnScreen(QWidget* widget)
{
    return widget->mapToGlobal(widget->rect().center());
}

class RecordingIntroductionAlertTest : public ::testing::Test {
public:
    XServer& server = *XServer::shared();
    WindowManager manager{server};
    TemporaryFolder folder;
};

TEST_F(RecordingIntroductionAlertTest, TheAlertTellsWhatHappensAndHowToStop)
{
    // The folder is new for each test, so no acknowledgement is stored and the alert has to
    // appear.
    SettingsStore settings(folder.path() + QStringLiteral("/defaults.json"));
    RecordingIntroduction introduction(settings, RecordingIntroductionAlert::present());
    introduction.presentIfNeeded([](bool) {});
    RecordingIntroductionAlert* alert = shownAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("Before you record"));
    QStringList texts;
    for (const QLabel* label : alert->findChildren<QLabel*>())
        if (!label->text().isEmpty())
            texts.append(label->text());
    // Compares the whole list, so an extra, missing or reordered text fails too. Empty labels were
    // left out above.
    EXPECT_EQ(texts,
              (QStringList{
                  "Before you record",
                  "The system may ask you to \u201cshare\u201d a window or your entire screen so Tessary can "
                  "record it. Your recording is saved on this computer; it isn't streamed or uploaded.\n\n"
                  "For a region, choose a screen, then drag the area to record. Only that area is saved in "
                  "the video.\n\n"
                  "To stop and save, click the recording icon in the system tray. Region "
                  "recordings also have a Stop Recording button beside their outline when space allows. "
                  "You can always stop from the library's recording banner.",
              }));
    const RecordingStopGuide* guide = alert->findChild<RecordingStopGuide*>();
    ASSERT_NE(guide, nullptr);
    EXPECT_EQ(guide->size(), QSize(360, 164));
    EXPECT_TRUE(guide->isVisible());
    // The default button is the one Return presses, so Return means going on.
    EXPECT_TRUE(alert->continueButton()->isDefault());
    EXPECT_FALSE(alert->cancelButton()->isDefault());
    EXPECT_TRUE(alert->isModal());
    // Closes the alert, so that the next test does not find it.
    alert->reject();
}

TEST_F(RecordingIntroductionAlertTest, ContinueIsRememberedAndEveryOtherWayOutAsksAgainNextTime)
{
    struct Case {
        const char* name;
        std::function<void(RecordingIntroductionAlert*)> answer;
        bool proceeds;
    };
    const Case cases[] = {
        {"Continue",
         [](RecordingIntroductionAlert* a) { clickOnScreen(alertButtonOnScreen(a->continueButton())); },
         true},
        {"Return", [this](RecordingIntroductionAlert*) { server.pressKeys(QStringLiteral("Return")); }, true},
        {"Cancel",
         [](RecordingIntroductionAlert* a) { clickOnScreen(alertButtonOnScreen(a->cancelButton())); }, false},
        {"Escape", [this](RecordingIntroductionAlert*) { server.pressKeys(QStringLiteral("Escape")); },
         false},
    };
    int run = 0;
    for (const Case& c : cases) {
        // Each case has its own file, defaults-0.json to defaults-3.json; otherwise the answer
        // stored by Continue would keep the alert away in the cases after it.
        const QString path = folder.path() + QStringLiteral("/defaults-%1.json").arg(run++);
        // Held in an optional so that the store can be replaced by a fresh one from the same path.
        // The first introduction is not used after that.
        std::optional<SettingsStore> settings(std::in_place, path);
        RecordingIntroduction introduction(*settings, RecordingIntroductionAlert::present());
        int answers = 0;
        // Starts as the opposite of the expected answer, so a callback that never set it could not
        // pass.
        bool proceed = !c.proceeds;
        introduction.presentIfNeeded([&](bool given) {
            ++answers;
            proceed = given;
        });
        RecordingIntroductionAlert* alert = shownAlert();
        ASSERT_NE(alert, nullptr) << c.name;
        c.answer(alert);
        ASSERT_TRUE(waitUntil([&] { return answers == 1; })) << c.name;
        EXPECT_EQ(proceed, c.proceeds) << c.name;
        EXPECT_TRUE(waitUntil(noAlertShown)) << c.name;

        // What the file holds, read afresh.
        settings.emplace(path);
        // Refusing leaves no entry at all, rather than one that says false, so nothing
        // distinguishes it from a first start.
        if (c.proceeds) {
            EXPECT_EQ(settings->value(RecordingIntroduction::acknowledgementKey), QJsonValue(true)) << c.name;
        } else {
            EXPECT_FALSE(settings->contains(RecordingIntroduction::acknowledgementKey)) << c.name;
        }

        // The next start: no alert after Continue, the alert again otherwise.
        RecordingIntroduction next(*settings, RecordingIntroductionAlert::present());
        // Empty means not answered yet, which a plain bool could not tell apart from a refusal.
        std::optional<bool> again;
        next.presentIfNeeded([&](bool given) { again = given; });
        if (c.proceeds) {
            // After Continue the answer comes within presentIfNeeded(), without a wait.
            EXPECT_EQ(again, true) << c.name;
            EXPECT_TRUE(noAlertShown()) << c.name;
        } else {
            EXPECT_FALSE(again.has_value()) << c.name;
            RecordingIntroductionAlert* shown = shownAlert();
            ASSERT_NE(shown, nullptr) << c.name;
            // Answers the second alert too; left open, it could be taken for the alert of the next
            // case.
            shown->reject();
            ASSERT_TRUE(waitUntil([&] { return again.has_value(); })) << c.name;
            EXPECT_EQ(again, false) << c.name;
        }
    }
}

} // namespace
} // namespace tessary::test
