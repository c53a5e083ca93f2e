/*
 * Checks the panel that lets the user choose a window to capture, from the rows it shows to the
 * answer it gives. select takes the windows, a screen, a stop token and a callback, and the tests
 * then act on the panel by mouse, keyboard or direct calls. The callback gets the number of the
 * chosen window, or nothing after a cancel, a stop or a newer choice. It must run once for each
 * choice, and the selector must have let go of its panel afterwards.
 */
#include "app/capture/WindowSelector.h"
#include "app/capture/WindowChooserPanel.h"
#include "app/widgets/AppAccentColor.h"
#include "support/EventLoop.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <stop_token>

namespace tessary::test {
namespace {

// The windows differ in number, title and application. The remaining values are the same for all,
// as no check here depends on them.
ChooserWindow offered(WindowId number, QString title, QString application)
{
    return ChooserWindow{number, std::move(title), SourceApplication{std::move(application), std::nullopt},
                         QRect(0, 0, 100, 100)};
}

class WindowSelectorTest : public ::testing::Test {
public:
    QScreen* screen = QGuiApplication::primaryScreen();
    WindowSelector selector;
    // Two windows share an application and one of those has no title, so that a row can be told
    // apart by its number and the panel has to supply a title.
    QList<ChooserWindow> windows{offered(0x400001, "Notes \u2014 today", "Editor"),
                                 offered(0x400002, "", "Editor"), offered(0x500001, "Inbox", "Mail")};
    int answers = 0;
    std::optional<WindowId> answer;

    WindowSelector::Answer record()
    {
        return [this](std::optional<WindowId> number) {
            ++answers;
            answer = number;
        };
    }

    // Answers null when the token was stopped beforehand, since select then opens no panel.
    WindowChooserPanel* open(std::stop_token stop = {})
    {
        selector.select(windows, screen, std::move(stop), record());
        return selector.panel();
    }

    // The selector must have let go of the panel already, but its window may take some turns of
    // the event loop to disappear and is polled for.
    bool panelGone()
    {
        return selector.panel() == nullptr && waitUntil([] {
                   for (QWidget* widget : QApplication::topLevelWidgets())
                       if (widget->isVisible())
                           return false;
                   return true;
               });
    }
};

// Joins the labels of each row in the order they are found, title before application, as in "Inbox
// | Mail".
QStringList rowTexts(const WindowChooserPanel* panel)
{
    QStringList rows;
    for (int i = 0; i < panel->list()->count(); ++i) {
        QStringList parts;
        for (const QLabel* label : panel->list()->itemWidget(panel->list()->item(i))->findChildren<QLabel*>())
            parts.append(label->text());
        rows.append(parts.join(QStringLiteral(" | ")));
    }
    return rows;
}

TEST_F(WindowSelectorTest, PanelListsTheWindowsInOrderAndCapturesTheSelectedOneWithReturn)
{
    WindowChooserPanel* panel = open();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitUntil([&] { return panel->isVisible(); }));
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Capture a window"));
    EXPECT_EQ(panel->size(), QSize(520, 420));
    // The panel is centred in the area left free by docks and bars: half of 520 by 420 is (260,
    // 210).
    EXPECT_EQ(panel->pos(), screen->availableGeometry().center() - QPoint(260, 210));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(panel->palette().color(QPalette::Highlight), appAccentColor(panel->palette()));
    EXPECT_EQ(rowTexts(panel),
              (QStringList{"Notes \u2014 today | Editor", "Untitled window | Editor", "Inbox | Mail"}));

    // Return does nothing while no row is selected.
    EXPECT_FALSE(panel->captureButton()->isEnabled());
    QTest::keyClick(panel, Qt::Key_Return);
    EXPECT_EQ(answers, 0);
    EXPECT_NE(selector.panel(), nullptr);

    panel->list()->setFocus();
    // visualItemRect is measured in the viewport's coordinates, so the click goes to the viewport
    // and not to the list.
    QTest::mouseClick(panel->list()->viewport(), Qt::LeftButton, {},
                      panel->list()->visualItemRect(panel->list()->item(1)).center());
    EXPECT_TRUE(panel->captureButton()->isEnabled());
    // Sent to the list, which has the focus after a click, so Return must work from there as well
    // as from the panel.
    QTest::keyClick(panel->list(), Qt::Key_Return);
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(answer, 0x400002u);
    EXPECT_TRUE(panelGone());
}

TEST_F(WindowSelectorTest, TheCaptureButtonAnswersTheSelectedWindow)
{
    WindowChooserPanel* panel = open();
    panel->list()->setCurrentRow(2);
    QTest::mouseClick(panel->captureButton(), Qt::LeftButton);
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(answer, 0x500001u);
    EXPECT_TRUE(panelGone());
}

TEST_F(WindowSelectorTest, CancelEscapeAndTheCloseButtonAnswerNothing)
{
    const std::function<void(WindowChooserPanel*)> ways[] = {
        [](WindowChooserPanel* panel) { QTest::mouseClick(panel->cancelButton(), Qt::LeftButton); },
        [](WindowChooserPanel* panel) { QTest::keyClick(panel, Qt::Key_Escape); },
        [](WindowChooserPanel* panel) { panel->close(); },
    };
    int way = 0;
    for (const auto& leave : ways) {
        answers = 0;
        // Starts as a real number, so that an empty answer below must have come from the callback.
        answer = 1;
        WindowChooserPanel* panel = open();
        ASSERT_NE(panel, nullptr);
        // A row is selected first, to show that leaving this way ignores the selection.
        panel->list()->setCurrentRow(0);
        leave(panel);
        EXPECT_EQ(answers, 1) << way;
        EXPECT_FALSE(answer.has_value()) << way;
        EXPECT_TRUE(panelGone()) << way;
        ++way;
    }
}

TEST_F(WindowSelectorTest, StoppingTheCallerClosesThePanelAndLaterPressesChangeNothing)
{
    std::stop_source stop;
    // Guarded, because the panel may be deleted while the event loop runs below. The pointer then
    // turns null and the accept is skipped.
    QPointer<WindowChooserPanel> panel = open(stop.get_token());
    panel->list()->setCurrentRow(0);
    stop.request_stop();
    ASSERT_TRUE(waitUntil([&] { return answers == 1; }));
    EXPECT_FALSE(answer.has_value());
    EXPECT_TRUE(panelGone());
    // Whatever is still reachable of the old panel answers no one.
    if (panel)
        panel->accept();
    // The choice is already answered, so even a valid window number must not reach the callback.
    selector.finish(0x400001);
    EXPECT_EQ(answers, 1);

    std::stop_source already;
    already.request_stop();
    EXPECT_EQ(open(already.get_token()), nullptr);
    // The answer came inside select, with no wait between.
    EXPECT_EQ(answers, 2);
    EXPECT_FALSE(answer.has_value());
}

TEST_F(WindowSelectorTest, ASecondChoiceAnswersTheFirstWithNothing)
{
    int firstAnswers = 0;
    std::optional<WindowId> first = 1;
    selector.select(windows, screen, {}, [&](std::optional<WindowId> number) {
        ++firstAnswers;
        first = number;
    });
    WindowChooserPanel* panel = open();
    // The first choice is closed with nothing before the second select returns, without help from
    // the event loop.
    EXPECT_EQ(firstAnswers, 1);
    EXPECT_FALSE(first.has_value());
    panel->list()->setCurrentRow(0);
    panel->accept();
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(answer, 0x400001u);
    EXPECT_EQ(firstAnswers, 1);
}

} // namespace
} // namespace tessary::test
