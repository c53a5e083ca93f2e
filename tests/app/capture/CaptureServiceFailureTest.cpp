/*
 * Follows captures that end without a picture, and the protected capture that must be confirmed
 * first. A test sets up outside windows, makes the service, calls capture with the callback of a
 * CaptureAnswer, acts on the overlay, chooser or message box, and waits for the answer. The
 * endings are kept apart: a user who cancels gives an empty result, a caller stopped beforehand
 * gives CancelledError, and a real failure gives an exception with a text for the user. Most tests
 * then check that the application's own window is back.
 */
#include "CaptureServiceTestSupport.h"

#include "app/capture/ProtectedDisplayConfirmation.h"
#include "platform/x11/X11Error.h"

#include <QMessageBox>

#include <functional>

namespace tessary::test {
namespace {

class CaptureCancellationTest : public CaptureServiceFixture {};

TEST_F(CaptureCancellationTest, EveryCancellationAnswersNothingAndLeavesNothingOpen)
{
    // The window cases need something to choose from: with no window to offer, the service fails
    // before a chooser opens.
    client.createWindow(named({600, 300, 240, 160}, "Alpha"));
    makeService();
    struct Case {
        const char* what;
        CaptureService::Mode mode;
        // The lambdas capture nothing, so they get the fixture to reach its panels and the stop
        // source to act as the caller.
        std::function<void(CaptureCancellationTest&, std::stop_source&)> cancel;
    };
    const Case cases[] = {
        {"Escape on the overlay", CaptureService::Mode::region,
         [](CaptureCancellationTest& t, std::stop_source&) { QTest::keyClick(t.overlay(), Qt::Key_Escape); }},
        {"a click without a drag", CaptureService::Mode::region,
         [](CaptureCancellationTest& t, std::stop_source&) {
             // Press and release at the same point make an empty selection, which counts as
             // cancelling.
             drag(t.overlay(), {300, 300}, {300, 300});
         }},
        {"the overlay cancelled by the service", CaptureService::Mode::region,
         [](CaptureCancellationTest& t, std::stop_source&) {
             // Checked first so that the cancellation meets an open overlay; without one, the case
             // would not test what its name says.
             ASSERT_NE(t.overlay(), nullptr);
             t.service->cancelRegionSelection();
         }},
        {"the caller stopped while the overlay is open", CaptureService::Mode::region,
         [](CaptureCancellationTest& t, std::stop_source& stop) {
             ASSERT_NE(t.overlay(), nullptr);
             stop.request_stop();
         }},
        {"the chooser closed", CaptureService::Mode::window,
         [](CaptureCancellationTest& t, std::stop_source&) { t.chooser()->close(); }},
        {"Escape on the chooser", CaptureService::Mode::window,
         [](CaptureCancellationTest& t, std::stop_source&) { QTest::keyClick(t.chooser(), Qt::Key_Escape); }},
        {"the caller stopped while the chooser is open", CaptureService::Mode::window,
         [](CaptureCancellationTest& t, std::stop_source& stop) {
             ASSERT_NE(t.chooser(), nullptr);
             stop.request_stop();
         }},
    };
    for (const Case& c : cases) {
        CaptureAnswer answer;
        // Made anew for every case, because a stop source cannot be reset once stopped. The
        // service is shared, so a case also shows that the one before left it usable.
        std::stop_source stop;
        service->capture(c.mode, false, stop.get_token(), answer.callback());
        c.cancel(*this, stop);
        ASSERT_TRUE(answer.wait()) << c.what;
        // result() must not throw here either: a caller who stops during the selection gets an
        // empty answer, unlike one who had stopped before the call, as the next test shows.
        EXPECT_FALSE(answer.result().has_value()) << c.what;
        EXPECT_TRUE(onlyOwnWindowShown()) << c.what;
        EXPECT_EQ(service->regionSelector().panel(), nullptr) << c.what;
        EXPECT_EQ(service->windowSelector().panel(), nullptr) << c.what;
        // Gives the event loop time to deliver a second answer, for instance if both the stop and
        // the closing panel were to report, before the calls are counted.
        QTest::qWait(20);
        EXPECT_EQ(answer.calls, 1) << c.what;
    }
}

TEST_F(CaptureCancellationTest, AStoppedCallerGetsTheCancellationError)
{
    makeService();
    std::stop_source stop;
    // Stopped before the request is made, so the capture never has a chance to start normally.
    stop.request_stop();
    CaptureAnswer answer;
    service->capture(CaptureService::Mode::display, false, stop.get_token(), answer.callback());
    ASSERT_TRUE(answer.wait());
    EXPECT_THROW(answer.result(), CancelledError);
    EXPECT_TRUE(onlyOwnWindowShown());
}

TEST_F(CaptureCancellationTest, ASecondRequestNeverLeavesTheFirstWaiting)
{
    client.createWindow(named({600, 300, 240, 160}, "Alpha"));
    makeService();
    CaptureAnswer first;
    // The empty braces give a token that can never be stopped, so only the second request can end
    // this one.
    service->capture(CaptureService::Mode::region, false, {}, first.callback());
    ASSERT_NE(overlay(), nullptr);
    CaptureAnswer second;
    service->capture(CaptureService::Mode::window, false, {}, second.callback());
    // Nobody touched the overlay: the new request itself must close it and answer the first caller
    // with nothing.
    ASSERT_TRUE(first.wait());
    EXPECT_FALSE(first.result().has_value());
    WindowChooserPanel* panel = chooser();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(service->regionSelector().panel(), nullptr);
    panel->list()->setCurrentRow(0);
    QTest::mouseClick(panel->captureButton(), Qt::LeftButton);
    ASSERT_TRUE(second.wait());
    EXPECT_TRUE(second.result().has_value());
    // Counted only after the second capture is done, so a late extra answer to the first caller
    // would show.
    EXPECT_EQ(first.calls, 1);
}

TEST_F(CaptureCancellationTest, ProtectedDisplayCaptureAsksFirstAndCancelCapturesNothing)
{
    makeService();
    CaptureAnswer answer;
    // The second argument asks for a protected capture, which must not go ahead until the box is
    // answered.
    service->capture(CaptureService::Mode::display, true, {}, answer.callback());
    ASSERT_TRUE(waitUntil([&] { return service->protectedConfirmation() != nullptr; }));
    QMessageBox* box = service->protectedConfirmation();
    EXPECT_EQ(box->text(), QStringLiteral("Capture display to Protected"));
    EXPECT_EQ(box->informativeText(),
              QStringLiteral("Capture ") + QGuiApplication::primaryScreen()->name() +
                  QStringLiteral(" into encrypted storage. Nothing will be copied to the clipboard."));
    QStringList buttons;
    for (QAbstractButton* button : box->buttons())
        buttons.append(button->text());
    EXPECT_TRUE(buttons.contains(QStringLiteral("Capture to Protected")));
    // The default button is the one Enter presses, so confirming needs no mouse; the second half
    // of the test presses it through this role.
    EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Capture to Protected"));
    for (QAbstractButton* button : box->buttons())
        if (button->text() == QStringLiteral("Cancel"))
            QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(answer.wait());
    EXPECT_FALSE(answer.result().has_value());
    EXPECT_TRUE(onlyOwnWindowShown());

    // Asks again on the same service: the earlier cancel must neither count as an answer for this
    // request nor keep a new box from opening.
    CaptureAnswer confirmed;
    service->capture(CaptureService::Mode::display, true, {}, confirmed.callback());
    ASSERT_TRUE(waitUntil([&] { return service->protectedConfirmation() != nullptr; }));
    QTest::mouseClick(service->protectedConfirmation()->defaultButton(), Qt::LeftButton);
    ASSERT_TRUE(confirmed.wait());
    ASSERT_TRUE(confirmed.result().has_value());
    EXPECT_EQ(firstDifference(confirmed.image(), pattern), QString());
    // Nothing of it is made for the clipboard, where it never goes.
    EXPECT_FALSE(confirmed.result()->clipboard.has_value());
}

class CaptureFailureTest : public CaptureServiceFixture {};

TEST_F(CaptureFailureTest, OnlyOwnOrDesktopWindowsFailBeforeAnyChooserOpens)
{
    // With the application's own window, these are the kinds a chooser has to leave out: a desktop
    // window over the whole screen and a window without a name. Nothing is left to offer.
    FixtureWindowSpec desktop = named({0, 0, 1280, 800}, "Desktop");
    desktop.type = "_NET_WM_WINDOW_TYPE_DESKTOP";
    client.createWindow(desktop);
    client.createWindow(FixtureWindowSpec{.geometry = QRect(10, 10, 50, 50)}); // nothing names it
    makeService();
    CaptureAnswer answer;
    service->capture(CaptureService::Mode::window, false, {}, answer.callback());
    ASSERT_TRUE(answer.wait());
    // The failure must come instead of a chooser, not after an empty one was opened and closed.
    EXPECT_EQ(service->windowSelector().panel(), nullptr);
    EXPECT_THROW(answer.result(), CaptureFailure);
    EXPECT_EQ(answer.failure(),
              QStringLiteral("No app windows are available to capture. Open a window in another "
                             "app, then try again."));
}

TEST_F(CaptureFailureTest, AWindowClosedBeforeTheGrabIsUnavailable)
{
    const xcb_window_t window = client.createWindow(named({600, 300, 240, 160}, "Alpha"));
    makeService();
    CaptureAnswer answer;
    service->capture(CaptureService::Mode::window, false, {}, answer.callback());
    WindowChooserPanel* panel = chooser();
    ASSERT_NE(panel, nullptr);
    panel->list()->setCurrentRow(0);
    // The order is the point: the row is chosen while the window exists, and the window is gone
    // before Capture is pressed, so the list still offers it and the grab has to notice.
    client.destroy(window);
    QTest::mouseClick(panel->captureButton(), Qt::LeftButton);
    ASSERT_TRUE(answer.wait());
    EXPECT_THROW(answer.result(), CaptureFailure);
    EXPECT_EQ(answer.failure(),
              QStringLiteral("That window is no longer available. Choose Capture Window again. "
                             "Nothing was saved or copied."));
    // The application's window must come back after a failure just as after a cancellation.
    EXPECT_TRUE(onlyOwnWindowShown());
}

TEST_F(CaptureFailureTest, WithoutX11EveryCaptureFailsAndSaysWhy)
{
    // A display no server runs (a stopped server's number may be taken again by another test meanwhile).
    const QString gone = QStringLiteral(":59999");
    makeService(gone);
    // All three modes run on one service, so an earlier failure must not change how the next
    // request is answered.
    for (const CaptureService::Mode mode :
         {CaptureService::Mode::region, CaptureService::Mode::window, CaptureService::Mode::display}) {
        CaptureAnswer answer;
        service->capture(mode, false, {}, answer.callback());
        ASSERT_TRUE(answer.wait());
        // The error reaches the caller through the callback and is thrown by result(), not by
        // capture() itself.
        EXPECT_THROW(answer.result(), X11Error);
        // Compared with the message made from the error code, so a change of wording needs no
        // change here.
        EXPECT_EQ(answer.failure(), X11Error(X11Error::Code::unavailable).message());
        EXPECT_EQ(service->regionSelector().panel(), nullptr);
        EXPECT_TRUE(onlyOwnWindowShown());
    }
}

// Uses no fixture: these calls need neither a service nor a server.
TEST(CaptureFailureTexts, PermissionTextNamesTheDesktopsSettings)
{
    // X11 asks for no permission; the text is kept for capture through the desktop portal.
    EXPECT_TRUE(CaptureService::screenCapturePermitted());
    EXPECT_EQ(CaptureFailure(CaptureFailure::Code::permission).message(),
              QStringLiteral(
                  "Screen Recording permission is required for capture. Enable Tessary in your desktop's "
                  "privacy settings, then quit and reopen the app if the system requests it. Library and "
                  "folder imports still work."));
    EXPECT_EQ(
        CaptureFailure(CaptureFailure::Code::displayUnavailable).message(),
        QStringLiteral("The capture display is no longer available. Try again on a connected display."));
}

} // namespace
} // namespace tessary::test
