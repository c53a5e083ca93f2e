/*
 * Drives the capture preview through its controller with real widgets on a test X server. A test
 * shows a capture or the protected notice, waits until the window is exposed, then reads labels,
 * presses buttons or grabs pixels from the live panel. The helpers fetch the panel from the
 * controller at every call, because closing it makes that pointer null. Time comes from a
 * hand-advanced clock, so the closing delay is checked to the millisecond without waiting. The
 * last two tests start a window manager and ask the server through xprop, because Qt's own view of
 * a window can differ from the window manager's.
 */
#include "app/capture/CapturePreviewController.h"

#include "app/capture/CapturePreviewTesting.h"
#include "platform/FileManager.h"
#include "platform/PlatformServices.h"
#include "platform/qt/SystemClipboard.h"
#include "support/EventLoop.h"
#include "support/ImageFixtures.h"
#include "support/ManualClock.h"
#include "support/QtPrinting.h"
#include "support/XServer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QWindow>
#include <chrono>
#include <gtest/gtest.h>
#include <string>

namespace tessary {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// Answers both requests with failure before returning, so no test opens a desktop file manager or
// leaves a callback pending.
class NoFileManager final : public FileManager {
public:
    void showItem(const QString&, std::function<void(bool)> done) override { done(false); }
    void open(const QUrl&, std::function<void(bool)> done) override { done(false); }
};

class CapturePreviewPanelTest : public ::testing::Test {
protected:
    // Runs after the members below are built but before the test body shows its first panel.
    void SetUp() override { test::keepOffTheSessionBus(); }

    SystemClipboard clipboard;
    NoFileManager fileManager;
    ManualClock clock;
    // The test server's windows.
    PlatformServices platform;
    // Takes the four members above it, so it must stay declared after them: members are built in
    // declaration order and destroyed in reverse, which also ends the controller first.
    CapturePreviewController controller{clipboard, fileManager, platform.windows(), clock};
    const StoredImage image{.url = QStringLiteral("/tmp/capture.png")};

    // Returns void because a fatal gtest assertion needs that; the caller passes the encoded bytes
    // apart from the stored image, whose path no test here fills with a file.
    void showCapture(const QByteArray& data, bool copied)
    {
        controller.show(image, data, copied, QGuiApplication::primaryScreen());
        ASSERT_TRUE(exposed());
    }

    // Polls because the X server exposes a window some time after it is shown. The order of the
    // checks matters: there may be no panel yet, and a widget has no window handle until its
    // native window exists. On timeout it returns false, so callers assert on it.
    bool exposed()
    {
        return waitUntil([&] {
            QWidget* panel = controller.panel();
            return panel != nullptr && panel->windowHandle() != nullptr && panel->windowHandle()->isExposed();
        });
    }

    // Needs an open panel. Labels without text, such as one that holds a pixmap, are left out.
    QStringList labelTexts() const
    {
        QStringList texts;
        for (const QLabel* label : controller.panel()->findChildren<QLabel*>())
            if (!label->text().isEmpty())
                texts << label->text();
        return texts;
    }

    // The whole text must match; null means the open panel has no such button.
    QPushButton* button(const QString& text) const
    {
        for (QPushButton* candidate : controller.panel()->findChildren<QPushButton*>())
            if (candidate->text() == text)
                return candidate;
        return nullptr;
    }

    // Found by its accessible name rather than by visible text, so the tests also pin the name
    // that screen readers get.
    QToolButton* closeButton() const
    {
        for (QToolButton* candidate : controller.panel()->findChildren<QToolButton*>())
            if (candidate->accessibleName() == QStringLiteral("Dismiss capture preview"))
                return candidate;
        return nullptr;
    }

    // Every label and button lies whole inside the fixed-size panel, no label squeezed below its least
    // height.
    void expectEveryPartFits(const std::string& label) const
    {
        QWidget* panel = controller.panel();
        const QList<QWidget*> parts = panel->findChildren<QWidget*>();
        for (const QWidget* part : parts) {
            // Hidden parts take no room on the screen and may hold geometry from before any
            // layout, so they are not measured.
            if (!part->isVisible() ||
                (!qobject_cast<const QLabel*>(part) && !qobject_cast<const QAbstractButton*>(part)))
                continue;
            // A part's own position is relative to its direct parent, which may be a nested
            // container; mapping it to the panel makes the rectangles comparable.
            const QRect placed(part->mapTo(panel, QPoint(0, 0)), part->size());
            // Labels and buttons both have a "text" property, so one lookup names either kind in a
            // failure message.
            const std::string name = label + ": " + part->metaObject()->className() + " \"" +
                                     part->property("text").toString().toStdString() + "\"";
            EXPECT_TRUE(panel->rect().contains(placed)) << name;
            if (qobject_cast<const QLabel*>(part)) {
                EXPECT_GE(part->height(), part->minimumSizeHint().height()) << name;
            }
        }
    }

    // Pixels of the drawn panel close to pure red: the top-left quadrant of the test picture.
    int redPixels() const
    {
        // Grabbing renders the widget itself, so windows lying over the panel do not change the
        // count.
        const QImage drawn = controller.panel()->grab().toImage();
        int count = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                if (test::images::closeTo(drawn.pixel(x, y), qRgb(255, 0, 0), 8))
                    ++count;
        return count;
    }
};

TEST_F(CapturePreviewPanelTest, TheCapturePreviewShowsItsPartsWithOrWithoutAThumbnail)
{
    // At the full height of 164 the 48 × 32 picture becomes 246 × 164 and its red quarter 123 ×
    // 82, about 10,000 pixels; the bound of 5000 leaves room for blended edges. The second case
    // starts with a PNG signature but has no valid content after it, so the panel must do without
    // a picture and still show the rest.
    const struct {
        std::string label;
        QByteArray data;
        bool thumbnail;
    } cases[] = {
        {"an image", test::images::pngOf(test::images::quadrants(QImage::Format_RGB888)), true},
        {"data that does not decode", QByteArray("\x89PNG\r\n\x1a\n broken"), false},
    };
    for (const auto& c : cases) {
        showCapture(c.data, false);
        const QStringList texts = labelTexts();
        for (const QString& text : {QStringLiteral("Saved \u2022 not copied"),
                                    QStringLiteral("Your PNG is safe. Use Copy to retry."),
                                    QStringLiteral("Local OCR runs in the background")})
            EXPECT_TRUE(texts.contains(text)) << c.label << ": " << text.toStdString();
        for (const QString& text :
             {QStringLiteral("Copy"), QStringLiteral("Reveal"), QStringLiteral("Open Library"),
              QStringLiteral("Edit\u2026"), QStringLiteral("Move to Trash")})
            EXPECT_NE(button(text), nullptr) << c.label << ": " << text.toStdString();
        ASSERT_NE(closeButton(), nullptr) << c.label;
        EXPECT_TRUE(closeButton()->isVisible()) << c.label;
        expectEveryPartFits(c.label);
        // A 48 × 32 picture scaled into the 164-point-high thumbnail: its red quarter covers thousands.
        if (c.thumbnail)
            EXPECT_GT(redPixels(), 5000) << c.label;
        else
            EXPECT_EQ(redPixels(), 0) << c.label;

        // The panel must be gone as soon as click() returns, with no event loop in between; the
        // next case then starts with none open.
        closeButton()->click();
        EXPECT_EQ(controller.panel(), nullptr) << c.label;
    }
}

TEST_F(CapturePreviewPanelTest, EveryPartFitsTheFixedSizeAtCommonDesktopFontSizes)
{
    // The application font is shared by the whole process, so it is put back at the end for the
    // tests that follow.
    const QFont original = QApplication::font();
    for (const int points : {9, 10, 11}) {
        QFont font = original;
        font.setPointSize(points);
        QApplication::setFont(font);
        // The font is set before the panel is shown, so the first layout already uses it. Shown as
        // copied, unlike in the test above, so that state is measured too.
        showCapture(test::images::pngOf(test::images::quadrants(QImage::Format_RGB888)), true);
        expectEveryPartFits(std::to_string(points) + " pt");
        controller.close();
    }
    QApplication::setFont(original);
}

TEST_F(CapturePreviewPanelTest, ButtonsReachTheControllerAndCopyUpdatesTheTexts)
{
    int trashed = 0;
    QObject::connect(&controller, &CapturePreviewController::trashRequested, [&] { ++trashed; });
    showCapture(test::images::pngOf(test::images::quadrants(QImage::Format_RGB888)), false);
    // The capture was shown as not copied, so the new texts can come only from this press.
    button(QStringLiteral("Copy"))->click();
    EXPECT_TRUE(clipboard.ownsContent());
    EXPECT_TRUE(labelTexts().contains(QStringLiteral("Saved & copied")));
    EXPECT_TRUE(labelTexts().contains(QStringLiteral("Press Ctrl+V to paste into your app.")));

    // Both the signal and the closing must happen within click(), as nothing here runs the event
    // loop before the checks.
    button(QStringLiteral("Move to Trash"))->click();
    EXPECT_EQ(trashed, 1);
    EXPECT_EQ(controller.panel(), nullptr);
}

TEST_F(CapturePreviewPanelTest, TheProtectedPreviewSaysItWasNotCopied)
{
    // Counts over both rounds: "Dismiss" should leave it at 0 and "View screenshot" raise it to 1,
    // hence the single check after the loop.
    int viewed = 0;
    QObject::connect(&controller, &CapturePreviewController::viewScreenshotRequested, [&] { ++viewed; });
    for (const QString& pressed : {QStringLiteral("Dismiss"), QStringLiteral("View screenshot")}) {
        controller.showProtected(QGuiApplication::primaryScreen());
        ASSERT_TRUE(exposed());
        EXPECT_TRUE(labelTexts().contains(QStringLiteral("Saved to Protected")));
        EXPECT_TRUE(labelTexts().contains(QStringLiteral("Not copied to clipboard")));
        ASSERT_NE(button(pressed), nullptr) << pressed.toStdString();
        button(pressed)->click();
        EXPECT_EQ(controller.panel(), nullptr) << pressed.toStdString();
    }
    EXPECT_EQ(viewed, 1);
}

TEST_F(CapturePreviewPanelTest, ThePointerRestingOnTheCapturePreviewHoldsItButNotTheProtectedOne)
{
    const QPoint away(10, 10);
    // The X server moves the pointer on request and Qt learns of it afterwards, so the position is
    // read back until it agrees.
    const auto pointAt = [&](QPoint position) {
        QCursor::setPos(position);
        return waitUntil([&] { return QCursor::pos() == position; });
    };
    // Parked away first, so that the panel does not open under the pointer by chance.
    ASSERT_TRUE(pointAt(away));

    showCapture(test::images::pngOf(test::images::quadrants(QImage::Format_RGB888)), true);
    QWidget* panel = controller.panel();
    ASSERT_TRUE(pointAt(panel->geometry().center()));
    // The pointer's position can be right before Qt has handled the enter event. Advancing the
    // clock earlier could close the panel before the hover counts.
    ASSERT_TRUE(waitUntil([&] { return panel->underMouse(); }));
    // Well past the 8 s after which the panel otherwise closes, so only the resting pointer can
    // explain that it is still there.
    clock.advance(30s);
    EXPECT_EQ(controller.panel(), panel);

    ASSERT_TRUE(pointAt(away));
    ASSERT_TRUE(waitUntil([&] { return !panel->underMouse(); }));
    // The 30 s spent under the pointer count for nothing: after it leaves, the full 8 s run again.
    // The panel is still open at 7.999 s and closed at 8 s.
    clock.advance(8s - 1ms);
    EXPECT_EQ(controller.panel(), panel);
    clock.advance(1ms);
    EXPECT_EQ(controller.panel(), nullptr);

    controller.showProtected(QGuiApplication::primaryScreen());
    ASSERT_TRUE(exposed());
    QWidget* protectedPanel = controller.panel();
    ASSERT_TRUE(pointAt(protectedPanel->geometry().center()));
    ASSERT_TRUE(waitUntil([&] { return protectedPanel->underMouse(); }));
    // The pointer rests on this panel as well, yet it closes after the same 8 s.
    clock.advance(8s);
    EXPECT_EQ(controller.panel(), nullptr);
}

// The window the window manager calls active, from the root window's _NET_ACTIVE_WINDOW.
WId activeWindowOnServer()
{
    // xprop is a separate client, so its answer comes from the server and not from what Qt
    // believes in this process.
    QProcess xprop;
    xprop.setProcessEnvironment(test::XServer::shared()->processEnvironment());
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_ACTIVE_WINDOW")});
    if (!xprop.waitForFinished(20000))
        return 0;
    const QString output = QString::fromLatin1(xprop.readAllStandardOutput()).trimmed();
    // The id is the last word, as in "window id # 0x1400007", and base 16 accepts the 0x prefix.
    // If the property is not set, the last word is no number and the result is 0, as on a timeout;
    // no window has that id.
    return output.section(QLatin1Char(' '), -1).toULongLong(nullptr, 16);
}

// Whether the window manager manages the window (it lists it in _NET_CLIENT_LIST).
bool managed(WId window)
{
    QProcess xprop;
    xprop.setProcessEnvironment(test::XServer::shared()->processEnvironment());
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST")});
    if (!xprop.waitForFinished(20000))
        return false;
    const QString output = QString::fromLatin1(xprop.readAllStandardOutput());
    // Written the way xprop prints ids, in lowercase hex without padding: 20971527 becomes
    // 0x1400007.
    return output.contains(QStringLiteral("0x%1").arg(window, 0, 16));
}

// The window states the window manager keeps for the window (its _NET_WM_STATE), as xprop names them.
QString windowStates(WId window)
{
    // An xprop that does not finish gives an empty string, so a check for a state then fails
    // instead of passing by accident.
    QProcess xprop;
    xprop.setProcessEnvironment(test::XServer::shared()->processEnvironment());
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(window), QStringLiteral("_NET_WM_STATE")});
    if (!xprop.waitForFinished(20000))
        return {};
    return QString::fromLatin1(xprop.readAllStandardOutput());
}

TEST_F(CapturePreviewPanelTest, ThePreviewHasNoTaskbarEntryAlsoWhenShownAgain)
{
    // Must run before the panel is shown: the client list and the states read below are kept by
    // the window manager, and without one the waits would time out.
    const test::WindowManager windowManager(*test::XServer::shared());
    showCapture(test::images::pngOf(test::images::quadrants(QImage::Format_RGB888)), true);
    QWidget* panel = controller.panel();
    const WId preview = panel->winId();
    ASSERT_TRUE(waitUntil([&] { return managed(preview); }));
    EXPECT_TRUE(windowStates(preview).contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")))
        << windowStates(preview).toStdString();

    // A capture withdraws the panel and shows it again; the window manager forgets a withdrawn window's
    // states.
    panel->hide();
    // Waiting for the withdrawal matters: if the panel were shown again at once, the next wait
    // could be met by the old listing and the states read would be those from before.
    ASSERT_TRUE(waitUntil([&] { return !managed(preview); }));
    panel->show();
    ASSERT_TRUE(waitUntil([&] { return managed(preview); }));
    EXPECT_TRUE(windowStates(preview).contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")))
        << windowStates(preview).toStdString();
    EXPECT_TRUE(windowStates(preview).contains(QStringLiteral("_NET_WM_STATE_ABOVE")));
}

TEST_F(CapturePreviewPanelTest, ThePreviewLeavesTheKeyboardFocusWithTheActiveWindow)
{
    const test::WindowManager windowManager(*test::XServer::shared());
    QWidget active;
    auto* field = new QLineEdit(&active);
    active.resize(300, 200);
    active.show();
    active.activateWindow();
    // Qt and the window manager learn of activation at different moments, so all three must agree
    // before the preview appears; otherwise a late change could look like the preview's doing. The
    // field gets the focus as the only part of its window that takes it.
    ASSERT_TRUE(waitUntil([&] {
        return QApplication::activeWindow() == &active && field->hasFocus() &&
               activeWindowOnServer() == active.winId();
    }));

    showCapture(test::images::pngOf(test::images::quadrants(QImage::Format_RGB888)), true);
    const WId preview = controller.panel()->winId();
    ASSERT_TRUE(waitUntil([&] { return managed(preview); }));
    // The window manager has placed the preview; whatever focus it would give has been given.
    EXPECT_EQ(activeWindowOnServer(), active.winId());
    EXPECT_EQ(QApplication::activeWindow(), &active);
    EXPECT_TRUE(field->hasFocus());

    // The same probe sees a window that does take the focus.
    QWidget taker;
    taker.resize(100, 100);
    taker.show();
    taker.activateWindow();
    // Proves that the checks above could have failed: a probe that never changed its answer would
    // pass them too.
    EXPECT_TRUE(waitUntil([&] { return activeWindowOnServer() == taker.winId(); }));
}

} // namespace
} // namespace tessary
