/*
 * Checks that a recording selector turns a user's choice of window, display or dragged region into
 * one answer: a target, nothing, or a failure. The first group of tests runs the real picker on an
 * X server, with a second program's window, real clicks and real keys. The second group puts a
 * scripted picker in its place and calls the selector's observer directly, which reaches bad picks
 * and late answers. Both groups pass a counting callback to select and then call finishSelection,
 * since a target alone does not end the selection.
 */
#include "app/recording/PickerRecordingSelector.h"
#include "app/capture/RegionSelector.h"
#include "app/capture/SelectionView.h"
#include "app/recording/ApplicationRecordingPicker.h"
#include "app/recording/RecordingPickerPanel.h"
#include "platform/PlatformServices.h"
#include "support/EventLoop.h"
#include "support/TemporaryFolder.h"
#include "support/XServer.h"

#include "RecordingTestScreen.h"

#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace tessary::test {
namespace {

using Target = RecordingSelector::Target;
using PickerSelectionOutcome = Outcome<std::optional<Target>>;

// Records what a selection answers.
struct PickerSelectionAnswer {
    // Counted rather than flagged, so that a second answer to the same selection shows up as 2.
    int calls = 0;
    // Empty until the first answer. After that it holds a target, an empty optional for "nothing
    // chosen", or a failure; a later answer replaces an earlier one.
    std::optional<PickerSelectionOutcome> outcome;

    // The returned function keeps a pointer to this object, so the object must stay in place until
    // its selection has answered.
    RecordingSelector::Completion callback()
    {
        return [this](PickerSelectionOutcome answered) {
            ++calls;
            outcome.emplace(std::move(answered));
        };
    }
    // Accepts more than one call, and leaves it to the tests to compare the count with 1.
    bool wait()
    {
        return waitUntil([this] { return calls > 0; });
    }
    // Needs an answer to have arrived, because the optional is read unchecked. A failure is thrown
    // from here, so a test that expects nothing chosen also proves there was no failure.
    std::optional<Target> target() const { return outcome->value(); }
    // Gets the message by letting value() throw. An empty string means that the answer was a
    // target or nothing, so the same comparison serves for success and failure. Needs an answer,
    // as target() does.
    QString failure() const
    {
        try {
            outcome->value();
        } catch (const std::exception& error) {
            return QString::fromUtf8(error.what());
        }
        return {};
    }
};

// Takes the expected text from the failure type itself, so the tests check which code was reported
// and not how it is worded.
QString selectorFailureText(RecordingSelectorFailure::Code code)
{
    return RecordingSelectorFailure(code).message();
}

// The desktop's own windows, a window of another program with a title that looks like markup, and this
// application's own window; the applications are named from a folder with that program's entry.
class PickerRecordingSelectorTest : public ::testing::Test {
public:
    // Shown as rich text, the tags would vanish and "report" would turn bold; shown as plain text,
    // they stay readable.
    static constexpr const char* kTitle = "Quarterly <b>report</b>";

    XServer& server = *XServer::shared();
    // Declared after the server it is built on, so it is destroyed first.
    std::unique_ptr<WindowManager> manager = std::make_unique<WindowManager>(server);
    TemporaryFolder applications;
    PlatformServices platform{PlatformServices::Parts{}};
    std::unique_ptr<ApplicationRecordingPicker> picker;
    // Works through the picker above, so it is built after it and released before it.
    std::unique_ptr<PickerRecordingSelector> selector;
    QString displayName = QGuiApplication::primaryScreen()->name();
    QProcess other;
    // Stays visible during each test, so a window list that failed to leave out this application
    // would have an extra row.
    QWidget ownWindow;

    void SetUp() override
    {
        // The entry has to be complete on disk before the picker is built below, because the
        // picker is handed this folder as its source of application names.
        QFile entry(applications.path() + QStringLiteral("/tessary-colour-window.desktop"));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        // Exec names the same program that startOther() runs; that is what ties its window to the
        // name "Colour Sampler".
        entry.write("[Desktop Entry]\nType=Application\nName=Colour Sampler\nExec=" TESSARY_TEST_COLOUR_WINDOW
                    "\n");
        entry.close();
        picker = std::make_unique<ApplicationRecordingPicker>(platform.screen(), platform.windows(),
                                                              DesktopApplications({applications.path()}));
        selector = std::make_unique<PickerRecordingSelector>(*picker, platform.screen());
        ownWindow.setWindowTitle(QStringLiteral("Tessary library"));
        ownWindow.setGeometry(700, 100, 300, 200);
        ownWindow.show();
        // windowHandle() exists only once the widget has been shown, so this wait has to follow
        // show().
        ASSERT_TRUE(waitUntil([&] { return ownWindow.windowHandle()->isExposed(); }));
    }

    void TearDown() override
    {
        // The selector goes first because it uses the picker, and both go while the platform they
        // were built with is still alive.
        selector.reset();
        picker.reset();
        // A program left running would keep its window on the shared server, where a later test
        // that expects one row would find two.
        if (other.state() != QProcess::NotRunning) {
            other.kill();
            other.waitForFinished();
        }
    }

    // Shows the other program's window; answers its number once the window list has it.
    WindowId startOther()
    {
        // Starts from the server's environment so that the program opens its window there; the xcb
        // plugin makes it an X window whatever the surroundings prefer.
        QProcessEnvironment environment = server.processEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        other.setProcessEnvironment(environment);
        other.start(QStringLiteral(TESSARY_TEST_COLOUR_WINDOW),
                    {QStringLiteral("darkorange"), QStringLiteral("320"), QStringLiteral("200"),
                     QString::fromUtf8(kTitle)});
        // Throws because the ASSERT macros return without a value and cannot be used in a function
        // that returns one.
        if (!other.waitForStarted())
            throw std::runtime_error("the other program did not start");
        std::optional<WindowId> found;
        // A window can be listed before it has a size, so the title alone is not enough: the
        // content width must be above 0 as well, or a test could read an empty frame.
        waitUntil([&] {
            for (const ScreenWindow& window : platform.windows().windowsFrontToBack())
                if (window.title == QString::fromUtf8(kTitle) && window.contentFrame.width() > 0)
                    found = window.id;
            return found.has_value();
        });
        if (!found)
            throw std::runtime_error("the other program's window never showed");
        return *found;
    }

    // Asks the picker for its panel on each round, as there may be none yet. The panel must also
    // be active, so that keys pressed next go to it. Answers null when the wait fails.
    RecordingPickerPanel* shownPanel() const
    {
        return waitUntil([&] {
            return picker->panel() != nullptr && picker->panel()->isVisible() &&
                   picker->panel()->windowHandle()->isExposed() && picker->panel()->isActiveWindow();
        })
                   ? picker->panel()
                   : nullptr;
    }

    // Looks the view up anew on each round, since it appears some time after the display was
    // picked. It does not wait for the view to become active; a test that presses keys must do
    // that itself.
    SelectionView* shownOverlay() const
    {
        SelectionView* view = nullptr;
        waitUntil([&] {
            view = selector->regionSelector().panel();
            return view != nullptr && view->isVisible() && view->windowHandle()->isExposed();
        });
        return view;
    }

    // The rectangle is in the widget's own coordinates, so a list row has to be paired with the
    // list's viewport and not with the list.
    static QPoint screenCentre(QWidget* widget, QRect rect) { return widget->mapToGlobal(rect.center()); }

    // Clicks the row, then Choose, as the user would.
    static void choose(RecordingPickerPanel* panel, int row)
    {
        QListWidget* list = panel->list();
        clickOnScreen(screenCentre(list->viewport(), list->visualItemRect(list->item(row))));
        // A click on a disabled button does nothing, so the button must be enabled first. A failed
        // ASSERT leaves this function only, and the calling test goes on.
        ASSERT_TRUE(waitUntil([&] { return panel->chooseButton()->isEnabled(); }));
        clickOnScreen(screenCentre(panel->chooseButton(), panel->chooseButton()->rect()));
    }

    // Whether the row is painted filled, as a chosen row is: a point right of its texts, off its outline.
    static bool rowLooksChosen(RecordingPickerPanel* panel, int row)
    {
        QListWidget* list = panel->list();
        const QRect rect = list->visualItemRect(list->item(row));
        const QImage image = list->viewport()->grab().toImage();
        // For a row whose right edge is at 299 the point lies at x 287. The grabbed image is in
        // device pixels, so at a ratio of 2 the pixel read is at 574.
        const QPoint inside(rect.right() - 12, rect.center().y());
        return image.pixelColor(inside * image.devicePixelRatio()) != list->palette().color(QPalette::Base);
    }

    // Looks for any visible top-level widget besides the test's own window, so a leftover drag
    // overlay counts as well as the panel. The picker must also have let go of its panel.
    bool panelGone() const
    {
        return waitUntil([&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (widget->isVisible() && widget != &ownWindow)
                    return false;
            return picker->panel() == nullptr;
        });
    }
};

// Follows one window from the list to the target. The row is first clicked alone to see how a
// choice looks, and then chosen.
TEST_F(PickerRecordingSelectorTest, WindowModeListsOtherProgramsWindowsAsTextAndRecordsTheChosenOne)
{
    // Started before the selection, so that the window is already there when the picker lists
    // windows.
    const WindowId window = startOther();
    QRect content;
    // The frame is noted before the selection, to be compared with the area of the target.
    for (const ScreenWindow& shown : platform.windows().windowsFrontToBack())
        if (shown.id == window)
            content = shown.contentFrame;

    PickerSelectionAnswer answer;
    selector->select(CaptureService::Mode::window, answer.callback());
    RecordingPickerPanel* panel = shownPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Record a window"));
    // Not this application's own windows, the picker included; the title as it is, not as markup.
    ASSERT_EQ(panel->list()->count(), 1);
    EXPECT_EQ(panel->rowTexts(0), (QStringList{QString::fromUtf8(kTitle), QStringLiteral("Colour Sampler")}));
    for (const QLabel* label : panel->list()->itemWidget(panel->list()->item(0))->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText);

    // The only window is not taken without the user, nor does it look taken.
    QTest::qWait(300);
    EXPECT_EQ(answer.calls, 0);
    EXPECT_FALSE(panel->chooseButton()->isEnabled());
    EXPECT_TRUE(panel->list()->hasFocus());
    // Keyboard focus on the list must not fill the row, or the user would think a choice had been
    // made.
    EXPECT_FALSE(rowLooksChosen(panel, 0));
    clickOnScreen(
        screenCentre(panel->list()->viewport(), panel->list()->visualItemRect(panel->list()->item(0))));
    ASSERT_TRUE(waitUntil([&] { return panel->chooseButton()->isEnabled(); }));
    EXPECT_TRUE(rowLooksChosen(panel, 0));

    // This clicks the row a second time, which must leave it chosen; otherwise the Choose button
    // would not take the click.
    choose(panel, 0);
    ASSERT_TRUE(answer.wait());
    const std::optional<Target> target = answer.target();
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->capture.window, window);
    EXPECT_EQ(target->capture.area, content);
    // The size is the 320 by 200 that startOther() passed to the program, so the window's frame is
    // not counted in.
    EXPECT_EQ(QSize(target->capture.configuration.width, target->capture.configuration.height),
              QSize(320, 200));
    EXPECT_EQ(target->label, QStringLiteral("Colour Sampler \u2014 ") + QString::fromUtf8(kTitle));
    // A window target is tied to neither a display nor a region, so both stay empty.
    EXPECT_FALSE(target->displayID.has_value());
    EXPECT_FALSE(target->region.has_value());
    EXPECT_TRUE(panelGone());
    EXPECT_EQ(answer.calls, 1);
    // Ending a selection that has already answered must not answer again.
    selector->finishSelection();
    EXPECT_EQ(answer.calls, 1);
}

// Leaves the panel by mouse and by key. Both rounds use the same selector, which also shows that
// it can select again after a cancel.
TEST_F(PickerRecordingSelectorTest, CancelAndEscapeAnswerNothingOnce)
{
    const std::function<void(RecordingPickerPanel*)> ways[] = {
        [](RecordingPickerPanel* panel) {
            clickOnScreen(screenCentre(panel->cancelButton(), panel->cancelButton()->rect()));
        },
        [this](RecordingPickerPanel* panel) {
            // The key goes to whichever window is active, so the panel has to be active before
            // Escape is pressed.
            ASSERT_TRUE(waitUntil([&] { return panel->isActiveWindow(); }));
            server.pressKeys(QStringLiteral("Escape"));
        },
    };
    int way = 0;
    for (const auto& leave : ways) {
        PickerSelectionAnswer answer;
        selector->select(CaptureService::Mode::display, answer.callback());
        RecordingPickerPanel* panel = shownPanel();
        ASSERT_NE(panel, nullptr) << way;
        leave(panel);
        ASSERT_TRUE(answer.wait()) << way;
        EXPECT_FALSE(answer.target().has_value()) << way;
        EXPECT_TRUE(panelGone()) << way;
        selector->finishSelection();
        EXPECT_EQ(answer.calls, 1) << way;
        ++way;
    }
}

// Both a restart and finishSelection() answer the waiting callback before they return, so the
// counts are checked straight after the calls, without a wait.
TEST_F(PickerRecordingSelectorTest, EndingOrRestartingTheSelectionWhileItWaitsAnswersNothingOnce)
{
    PickerSelectionAnswer first;
    selector->select(CaptureService::Mode::display, first.callback());
    ASSERT_NE(shownPanel(), nullptr);
    PickerSelectionAnswer second;
    // Starting again ends the first selection with nothing, so its caller is not left waiting.
    selector->select(CaptureService::Mode::display, second.callback());
    EXPECT_EQ(first.calls, 1);
    EXPECT_FALSE(first.target().has_value());
    // Looked up again instead of reusing the earlier panel, because the restart may have replaced
    // it.
    RecordingPickerPanel* panel = shownPanel();
    ASSERT_NE(panel, nullptr);

    selector->finishSelection();
    EXPECT_EQ(second.calls, 1);
    EXPECT_FALSE(second.target().has_value());
    EXPECT_TRUE(panelGone());
    selector->finishSelection();
    // Gives an answer still queued in the event loop time to arrive before the last counts.
    QTest::qWait(100);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 1);
}

TEST_F(PickerRecordingSelectorTest, DisplayModeRecordsTheChosenDisplay)
{
    PickerSelectionAnswer answer;
    selector->select(CaptureService::Mode::display, answer.callback());
    RecordingPickerPanel* panel = shownPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Record a display"));
    ASSERT_EQ(panel->list()->count(), 1);
    EXPECT_EQ(panel->rowTexts(0), (QStringList{displayName, QStringLiteral("1280 \u00d7 800")}));
    // A lone display must wait for the user too, just as a lone window does.
    QTest::qWait(300);
    EXPECT_EQ(answer.calls, 0);

    choose(panel, 0);
    ASSERT_TRUE(answer.wait());
    const std::optional<Target> target = answer.target();
    ASSERT_TRUE(target.has_value());
    EXPECT_FALSE(target->capture.window.has_value());
    EXPECT_EQ(target->capture.area, QRect(0, 0, 1280, 800));
    EXPECT_EQ(QSize(target->capture.configuration.width, target->capture.configuration.height),
              QSize(1280, 800));
    // The display is identified by its screen name, which is also its label.
    EXPECT_EQ(target->displayID, displayName);
    EXPECT_EQ(target->label, displayName);
    EXPECT_FALSE(target->region.has_value());
}

// A region takes two steps: picking a display opens an overlay, and only the drag on that overlay
// gives the answer.
TEST_F(PickerRecordingSelectorTest, RegionModeRecordsTheAreaDraggedOnTheChosenDisplay)
{
    PickerSelectionAnswer answer;
    selector->select(CaptureService::Mode::region, answer.callback());
    RecordingPickerPanel* panel = shownPanel();
    ASSERT_NE(panel, nullptr);
    choose(panel, 0);
    ASSERT_NE(shownOverlay(), nullptr);
    // The panel must be gone once the overlay shows, and picking the display must not have
    // answered yet.
    EXPECT_EQ(picker->panel(), nullptr);
    EXPECT_EQ(answer.calls, 0);
    // Drags from 100,120 to 340,270, which gives 240 by 150. The stop at 200,200 adds movement
    // while the button is down and does not affect the result.
    xdotool({"mousemove", "100", "120", "mousedown", "1", "mousemove", "200", "200", "mousemove", "340",
             "270", "mouseup", "1"});
    ASSERT_TRUE(answer.wait());
    const std::optional<Target> target = answer.target();
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->capture.area, QRect(100, 120, 240, 150));
    EXPECT_EQ(QSize(target->capture.configuration.width, target->capture.configuration.height),
              QSize(240, 150));
    ASSERT_TRUE(target->region.has_value());
    EXPECT_EQ(target->region->displayID, displayName);
    // The display starts at 0,0, so the rectangle within it equals the area on the desktop.
    EXPECT_EQ(target->region->sourceRect, QRectF(100, 120, 240, 150));
    EXPECT_EQ(target->displayID, displayName);
    EXPECT_EQ(target->label, QStringLiteral("Selected region on ") + displayName);
    EXPECT_FALSE(target->capture.window.has_value());
    EXPECT_EQ(answer.calls, 1);
}

TEST_F(PickerRecordingSelectorTest, EndingEscapingOrATinyDragAnswersNothingOnce)
{
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"ended", [this] { selector->finishSelection(); }},
        {"Escape", [this] { server.pressKeys(QStringLiteral("Escape")); }},
        {"one pixel drag",
         [] {
             // The drag is 301 - 300 = 1 pixel wide and 40 high, so one side that is too short is
             // enough to drop it. It counts as nothing chosen and not as a failure.
             xdotool(
                 {"mousemove", "300", "300", "mousedown", "1", "mousemove", "301", "340", "mouseup", "1"});
         }},
    };
    for (const auto& [name, leave] : ways) {
        PickerSelectionAnswer answer;
        selector->select(CaptureService::Mode::region, answer.callback());
        RecordingPickerPanel* panel = shownPanel();
        ASSERT_NE(panel, nullptr) << name;
        choose(panel, 0);
        SelectionView* overlay = shownOverlay();
        ASSERT_NE(overlay, nullptr) << name;
        // Escape reaches only the active window, and shownOverlay() does not wait for that.
        ASSERT_TRUE(waitUntil([&] { return overlay->isActiveWindow(); })) << name;
        leave();
        ASSERT_TRUE(answer.wait()) << name;
        EXPECT_FALSE(answer.target().has_value()) << name;
        EXPECT_TRUE(panelGone()) << name;
        EXPECT_EQ(selector->regionSelector().panel(), nullptr) << name;
        selector->finishSelection();
        EXPECT_EQ(answer.calls, 1) << name;
    }
}

// A picker the test answers for, counting its activations.
class ScriptedRecordingPicker : public RecordingPicker {
public:
    // Goes up and down with the calls, so a missing deactivation leaves 1 and a surplus one gives
    // -1.
    int active = 0;
    int deactivations = 0;
    int presentations = 0;
    // Still set after deactivation, which lets a test deliver answers that come too late.
    RecordingPickerObserver* observer = nullptr;
    RecordingPickerConfiguration configuration;

    // Only notes what it was given. Nothing is picked until the test calls the observer, so the
    // test decides the moment.
    void activate(const RecordingPickerConfiguration& given, RecordingPickerObserver& o) override
    {
        configuration = given;
        observer = &o;
        ++active;
    }
    void present(RecordingPickedContent::Style) override { ++presentations; }
    void deactivate(RecordingPickerObserver&) override
    {
        --active;
        ++deactivations;
    }
};

class ScriptedSelectorTest : public ::testing::Test {
public:
    PlatformServices platform{PlatformServices::Parts{}};
    // Declared before the selector, which refers to it, and so destroyed after it.
    ScriptedRecordingPicker picker;
    PickerRecordingSelector selector{picker, platform.screen()};
    QString displayName = QGuiApplication::primaryScreen()->name();
};

// The odd height of 101 shows that the recorded size is passed on as it is and not rounded to an
// even number.
RecordingPickedContent pickedWindowContent(std::optional<QString> application, std::optional<QString> title)
{
    return RecordingPickedContent{.style = RecordingPickedContent::Style::window,
                                  .contentRect = QRect(10, 20, 300, 101),
                                  .pixelScale = 1,
                                  .window = 0x600001,
                                  .windowTitle = std::move(title),
                                  .applicationName = std::move(application)};
}

TEST_F(ScriptedSelectorTest, PicksBecomeTargetsOrFailuresAndEveryFailureLeavesThePickerInactive)
{
    const QRect screen(0, 0, 1280, 800);
    const auto display = [&](QRect rect, std::optional<QString> id, qreal scale = 1) {
        return RecordingPickedContent{.style = RecordingPickedContent::Style::display,
                                      .contentRect = rect,
                                      .pixelScale = scale,
                                      .displayID = std::move(id)};
    };
    // An empty failure marks a pick that must give a target with this label; otherwise the label
    // is not looked at.
    struct Case {
        const char* name;
        CaptureService::Mode mode;
        RecordingPickedContent content;
        QString label;
        QString failure;
    };
    const QString invalid = selectorFailureText(RecordingSelectorFailure::Code::invalidSelection);
    // A display that is gone can still give a target in display mode, under a general label, but a
    // region needs a real display to drag on. Without a name the display is matched by place and
    // scale: x 1280 lies just past a screen 1280 wide, and a scale of 2 does not fit a screen of
    // scale 1. Both are refused as ambiguous instead of guessed.
    const Case cases[] = {
        {"named window",
         CaptureService::Mode::window,
         pickedWindowContent("Editor", "Notes"),
         "Editor \u2014 Notes",
         {}},
        {"untitled window",
         CaptureService::Mode::window,
         pickedWindowContent("Editor", std::nullopt),
         "Editor \u2014 Untitled",
         {}},
        {"window of no application",
         CaptureService::Mode::window,
         pickedWindowContent(std::nullopt, "Notes"),
         "Window \u2014 Notes",
         {}},
        {"display", CaptureService::Mode::display, display(screen, displayName), displayName, {}},
        {"display that is gone",
         CaptureService::Mode::display,
         display(screen, QStringLiteral("GONE-1")),
         "Selected display",
         {}},
        {"display in window mode", CaptureService::Mode::window, display(screen, displayName), {}, invalid},
        {"window in display mode",
         CaptureService::Mode::display,
         pickedWindowContent("Editor", "Notes"),
         {},
         invalid},
        {"one pixel wide",
         CaptureService::Mode::display,
         display(QRect(0, 0, 1, 800), displayName),
         {},
         invalid},
        {"no pixel scale", CaptureService::Mode::display, display(screen, displayName, 0), {}, invalid},
        {"region on a display that is gone",
         CaptureService::Mode::region,
         display(screen, QStringLiteral("GONE-1")),
         {},
         selectorFailureText(RecordingSelectorFailure::Code::displayUnavailable)},
        {"region on an unnamed display nowhere",
         CaptureService::Mode::region,
         display(QRect(1280, 0, 800, 600), std::nullopt),
         {},
         selectorFailureText(RecordingSelectorFailure::Code::ambiguousDisplay)},
        {"region on an unnamed display of another scale",
         CaptureService::Mode::region,
         display(screen, std::nullopt, 2),
         {},
         selectorFailureText(RecordingSelectorFailure::Code::ambiguousDisplay)},
    };
    for (const Case& c : cases) {
        PickerSelectionAnswer answer;
        // The picker is shared by all cases, so each one measures its deactivations from the count
        // it starts with.
        const int deactivations = picker.deactivations;
        selector.select(c.mode, answer.callback());
        EXPECT_EQ(picker.active, 1) << c.name;
        EXPECT_EQ(picker.configuration.excludedProcesses, QList<qint64>{QCoreApplication::applicationPid()});
        // The answer comes within this call in all of these cases, so no wait is needed.
        picker.observer->pickerPicked(c.content);
        ASSERT_EQ(answer.calls, 1) << c.name;
        EXPECT_EQ(answer.failure(), c.failure) << c.name;
        if (c.failure.isEmpty()) {
            ASSERT_TRUE(answer.target().has_value()) << c.name;
            EXPECT_EQ(answer.target()->label, c.label) << c.name;
            EXPECT_EQ(answer.target()->capture.configuration.width, c.content.contentRect.width()) << c.name;
            EXPECT_EQ(answer.target()->capture.configuration.height, c.content.contentRect.height())
                << c.name;
            // A target keeps the picker active until the selection ends.
            EXPECT_EQ(picker.active, 1) << c.name;
            selector.finishSelection();
        }
        // A failure must have switched the picker off by itself; a target has done so through the
        // finishSelection() above.
        EXPECT_EQ(picker.active, 0) << c.name;
        EXPECT_EQ(picker.deactivations, deactivations + 1) << c.name;
        // With nothing left to end, this must neither deactivate the picker again nor answer.
        selector.finishSelection();
        EXPECT_EQ(picker.deactivations, deactivations + 1) << c.name;
        EXPECT_EQ(answer.calls, 1) << c.name;
    }
}

TEST_F(ScriptedSelectorTest, ThePickersErrorPassesUnchangedAndLateAnswersChangeNothing)
{
    PickerSelectionAnswer failed;
    selector.select(CaptureService::Mode::window, failed.callback());
    // The message has to come back word for word, not wrapped in one of the selector's own
    // failures.
    picker.observer->pickerStartFailed(std::make_exception_ptr(std::runtime_error("no window manager")));
    ASSERT_EQ(failed.calls, 1);
    EXPECT_EQ(failed.failure(), QStringLiteral("no window manager"));
    EXPECT_EQ(picker.active, 0);

    // Answers that arrive after the selection ended reach no one.
    PickerSelectionAnswer ended;
    selector.select(CaptureService::Mode::window, ended.callback());
    // Taken before the selection ends, so the late calls go to the observer that this selection
    // registered.
    RecordingPickerObserver* observer = picker.observer;
    selector.finishSelection();
    observer->pickerPicked(pickedWindowContent("Editor", "Notes"));
    observer->pickerCancelled();
    observer->pickerStartFailed(std::make_exception_ptr(std::runtime_error("late")));
    // The one answer is the empty one from finishSelection().
    EXPECT_EQ(ended.calls, 1);
    EXPECT_FALSE(ended.target().has_value());
    EXPECT_EQ(failed.calls, 1);

    PickerSelectionAnswer cancelled;
    selector.select(CaptureService::Mode::display, cancelled.callback());
    picker.observer->pickerCancelled();
    EXPECT_EQ(cancelled.calls, 1);
    EXPECT_FALSE(cancelled.target().has_value());
    EXPECT_EQ(picker.active, 0);
    // One for each of the three selections; the late answers have not shown the picker again.
    EXPECT_EQ(picker.presentations, 3);
}

TEST_F(ScriptedSelectorTest, EndingARegionSelectionBeforeTheDragShowsAnswersNothingAndShowsNoDrag)
{
    PickerSelectionAnswer answer;
    selector.select(CaptureService::Mode::region, answer.callback());
    // Delivers the display but returns before the overlay is up, which leaves the selection
    // between its two steps.
    picker.observer->pickerPicked(RecordingPickedContent{.style = RecordingPickedContent::Style::display,
                                                         .contentRect = QRect(0, 0, 1280, 800),
                                                         .displayID = displayName});
    // The display's image is still being read.
    EXPECT_EQ(answer.calls, 0);
    selector.finishSelection();
    EXPECT_EQ(answer.calls, 1);
    EXPECT_FALSE(answer.target().has_value());
    // Long enough for the image to arrive; an overlay opened by it would show up in the next
    // check.
    QTest::qWait(500);
    EXPECT_EQ(selector.regionSelector().panel(), nullptr);
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(picker.active, 0);
}

} // namespace
} // namespace tessary::test
