#include "CaptureServiceTestSupport.h"

#include "core/image/ImageCodec.h"

#include <QProcess>

namespace tessary::test {
namespace {

class CaptureServiceTest : public CaptureServiceFixture {};

TEST_F(CaptureServiceTest, DisplayCaptureIsExactlyTheScreenWithoutPointerOrOwnWindows)
{
    makeService();
    CaptureAnswer answer;
    service->capture(CaptureService::Mode::display, false, {}, answer.callback());
    EXPECT_EQ(answer.calls, 0);
    ASSERT_TRUE(answer.wait());
    const std::optional<CaptureService::Result> result = answer.result();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(firstDifference(answer.image(), pattern), QString());
    EXPECT_EQ(result->screen, QGuiApplication::primaryScreen());
    EXPECT_EQ(result->source, CaptureSource(CaptureSource::Kind::display, {}));
    EXPECT_EQ(service->protectedConfirmation(), nullptr);
    EXPECT_TRUE(onlyOwnWindowShown());
    EXPECT_EQ(answer.calls, 1);
}

// Showing our windows again holds the main thread for a while: the capture is handed over first, so that
// its file is under way, and the windows come back right after, also when the caller ends the service then.
TEST_F(CaptureServiceTest, ADisplayCaptureIsHandedOverBeforeOurWindowsComeBack)
{
    for (const bool endService : {false, true}) {
        makeService();
        std::optional<bool> shownAtHandover;
        CaptureAnswer answer;
        service->capture(CaptureService::Mode::display, false, {},
                         [&, delivered = answer.callback()](CaptureOutcome outcome) {
                             shownAtHandover = ownWindow->isVisible();
                             delivered(std::move(outcome));
                             if (endService)
                                 service.reset();
                         });
        ASSERT_TRUE(answer.wait()) << endService;
        ASSERT_TRUE(answer.result().has_value()) << endService;
        EXPECT_EQ(shownAtHandover, false) << endService;
        EXPECT_TRUE(ownWindow->isVisible()) << endService;
        EXPECT_TRUE(onlyOwnWindowShown()) << endService;
    }
}

TEST_F(CaptureServiceTest, AResultCarriesItsPixelsAndClipboardDataOfTheSamePixels)
{
    makeService();
    CaptureAnswer answer;
    service->capture(CaptureService::Mode::display, false, {}, answer.callback());
    ASSERT_TRUE(answer.wait());
    const std::optional<CaptureService::Result> result = answer.result();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(firstDifference(result->image.convertToFormat(QImage::Format_RGB32), pattern), QString());
    ASSERT_TRUE(result->clipboard.has_value());
    EXPECT_EQ(result->clipboard->png, result->data);
    EXPECT_EQ(firstDifference(result->clipboard->pixels.convertToFormat(QImage::Format_RGB32), pattern),
              QString());
}

TEST_F(CaptureServiceTest, RegionDragGivesThosePixelsOfTheScreen)
{
    makeService();
    struct Case {
        QPoint from;
        QPoint to;
        QRect pixels;
    };
    const Case cases[] = {
        {{10, 10}, {12, 12}, QRect(10, 10, 2, 2)},
        // Dragged over this application's window, which is not in the image.
        {{450, 380}, {150, 150}, QRect(150, 150, 300, 230)},
        {{1270, 790}, {1400, 900}, QRect(1270, 790, 10, 10)},
    };
    for (const Case& c : cases) {
        CaptureAnswer answer;
        service->capture(CaptureService::Mode::region, false, {}, answer.callback());
        SelectionView* view = overlay();
        ASSERT_NE(view, nullptr);
        EXPECT_FALSE(ownWindow->isVisible());
        drag(view, c.from, c.to);
        ASSERT_TRUE(answer.wait());
        ASSERT_TRUE(answer.result().has_value());
        EXPECT_EQ(firstDifference(answer.image(), pattern.copy(c.pixels)), QString()) << c.pixels.x();
        EXPECT_EQ(answer.result()->source.kind(), CaptureSource::Kind::region);
        EXPECT_TRUE(onlyOwnWindowShown());
    }
}

class CaptureRegionSourceTest : public CaptureServiceFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(CaptureRegionSourceTest, NamesExactlyTheApplicationsVisibleInTheRegion)
{
    std::unique_ptr<WindowManager> manager;
    if (GetParam())
        manager = std::make_unique<WindowManager>(server);
    // Back to front. The region is 150,120 to 700,400.
    client.createWindow(named({560, 260, 30, 30}, "Phi"));           // behind Gamma, wholly hidden
    client.createWindow(named({550, 250, 60, 60}, "Gamma"));         // seen through Epsilon
    FixtureWindowSpec veil = named({540, 240, 100, 100}, "Epsilon"); // half transparent
    veil.opacity = 0x7fffffffu;
    client.createWindow(veil);
    client.createWindow(named({100, 100, 300, 200}, "Alpha"));
    client.createWindow(named({260, 220, 60, 60}, "Hidden")); // under Beta
    const xcb_window_t beta = client.createWindow(named({200, 150, 300, 200}, "Beta"));
    client.createWindow(named({900, 500, 100, 100}, "Delta")); // outside
    client.raise(beta);
    makeService();

    CaptureAnswer answer;
    service->capture(CaptureService::Mode::region, false, {}, answer.callback());
    SelectionView* view = overlay();
    ASSERT_NE(view, nullptr);
    drag(view, {150, 120}, {700, 400});
    ASSERT_TRUE(answer.wait());
    ASSERT_TRUE(answer.result().has_value());
    EXPECT_EQ(names(answer.result()->source), (QStringList{"Alpha", "Beta", "Epsilon", "Gamma"}));
}

INSTANTIATE_TEST_SUITE_P(WindowManager, CaptureRegionSourceTest, ::testing::Bool(), [](const auto& info) {
    return info.param ? "WithOpenbox" : "WithoutWindowManager";
});

TEST_F(CaptureServiceTest, WindowCaptureGivesTheChosenWindowsOwnPixelsThoughCovered)
{
    const QImage windowPattern = testPattern(QSize(240, 160), 11);
    const xcb_window_t chosen = client.createWindow(named({600, 300, 240, 160}, "Alpha", windowPattern));
    const xcb_window_t cover = client.createWindow(named({700, 350, 300, 200}, "Beta"));
    client.raise(cover);
    FixtureWindowSpec panel = named({0, 770, 1280, 30}, "Panel");
    panel.type = "_NET_WM_WINDOW_TYPE_DOCK";
    client.createWindow(panel);
    makeService();

    CaptureAnswer answer;
    service->capture(CaptureService::Mode::window, false, {}, answer.callback());
    WindowChooserPanel* view = chooser();
    ASSERT_NE(view, nullptr);
    // Other applications' windows only: not this application's, not the panel.
    ASSERT_EQ(view->list()->count(), 2);
    view->list()->setCurrentRow(0);
    QTest::mouseClick(view->captureButton(), Qt::LeftButton);
    ASSERT_TRUE(answer.wait());
    const std::optional<CaptureService::Result> result = answer.result();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(firstDifference(answer.image(), windowPattern), QString());
    EXPECT_EQ(result->source,
              CaptureSource(CaptureSource::Kind::window, {SourceApplication{"Alpha", std::nullopt}}));
    EXPECT_EQ(result->screen, QGuiApplication::primaryScreen());
    EXPECT_TRUE(onlyOwnWindowShown());
    (void)chosen;
}

// The user cancels a region capture: our window comes back where it was among the others, in front of
// the window it covered and behind the one that covered it, whichever of them had the focus.
TEST_F(CaptureServiceTest, ACancelledRegionCaptureLeavesOurWindowInItsPlaceAmongTheOthers)
{
    const WindowManager manager(server);
    // A panel, always on top, as desktops have: a window of its own layer in the list.
    const TrayHost panel(server);
    const xcb_window_t own = xcb_window_t(ownWindow->winId());
    const xcb_window_t outside = client.createWindow(named({300, 250, 300, 200}, "Outside"));
    makeService();
    // Whether ours is in front of the outside window, as the window manager lists them now.
    const auto ownInFront = [&]() -> std::optional<bool> {
        std::optional<qsizetype> ownPlace;
        std::optional<qsizetype> outsidePlace;
        const QList<ScreenWindow> windows = platform->windows().windowsFrontToBack();
        for (qsizetype i = 0; i < windows.size(); ++i) {
            if (windows[i].id == own)
                ownPlace = i;
            if (windows[i].id == outside)
                outsidePlace = i;
        }
        if (!ownPlace || !outsidePlace)
            return std::nullopt;
        return *ownPlace < *outsidePlace;
    };
    for (const bool ownFirst : {true, false}) {
        SCOPED_TRACE(ownFirst ? "ours in front, with the focus" : "ours behind the focused window");
        // Clicked by the user, as the window manager's focus rules see it: through the server's pointer.
        const QPoint uncovered = ownFirst ? ownWindow->mapToGlobal(QPoint(10, 10)) : QPoint(590, 440);
        QProcess click;
        click.setProcessEnvironment(server.processEnvironment());
        click.start(QStringLiteral("xdotool"),
                    {QStringLiteral("mousemove"), QString::number(uncovered.x()),
                     QString::number(uncovered.y()), QStringLiteral("click"), QStringLiteral("1")});
        ASSERT_TRUE(click.waitForFinished(20000));
        ASSERT_TRUE(waitUntil([&] { return ownInFront() == ownFirst; }));

        CaptureAnswer answer;
        service->capture(CaptureService::Mode::region, false, {}, answer.callback());
        SelectionView* view = overlay();
        ASSERT_NE(view, nullptr);
        QTest::keyClick(view, Qt::Key_Escape);
        ASSERT_TRUE(answer.wait());
        EXPECT_FALSE(answer.result().has_value());
        ASSERT_TRUE(waitUntil([&] { return ownWindow->isVisible() && ownInFront().has_value(); }));
        EXPECT_TRUE(waitUntil([&] { return ownInFront() == ownFirst; }));
        // and stays so once the window manager has acted on every request.
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(10);
        }
        EXPECT_EQ(ownInFront(), ownFirst);
    }
}

TEST_F(CaptureServiceTest, DisplayCaptureNamesTheApplicationUsedBeforeThisOne)
{
    const WindowManager manager(server);
    QProcess outsideProcess;
    outsideProcess.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(outsideProcess.waitForStarted());
    // Through the window manager as a pager asks: it may refuse an application's own request.
    client.activate(xcb_window_t(ownWindow->winId()));
    ASSERT_TRUE(waitUntil([&] { return client.activeWindow() == xcb_window_t(ownWindow->winId()); }));
    makeService();
    // Only this application has been active so far.
    EXPECT_FALSE(service->lastExternalApplication().has_value());
    FixtureWindowSpec spec = named({700, 100, 200, 150}, "Outside");
    spec.pid = quint32(outsideProcess.processId());
    const xcb_window_t outside = client.createWindow(spec);

    client.activate(outside);
    ASSERT_TRUE(waitUntil([&] { return service->lastExternalApplication().has_value(); }));
    EXPECT_EQ(service->lastExternalApplication()->name, QStringLiteral("Outside"));
    // This application becomes active; the last other one is still the one named.
    client.activate(xcb_window_t(ownWindow->winId()));
    ASSERT_TRUE(waitUntil([&] { return client.activeWindow() == xcb_window_t(ownWindow->winId()); }));

    CaptureAnswer answer;
    service->capture(CaptureService::Mode::display, false, {}, answer.callback());
    ASSERT_TRUE(answer.wait());
    ASSERT_TRUE(answer.result().has_value());
    EXPECT_EQ(answer.result()->source,
              CaptureSource(CaptureSource::Kind::display, {SourceApplication{"Outside", std::nullopt}}));
    outsideProcess.kill();
    outsideProcess.waitForFinished();
}

} // namespace
} // namespace tessary::test
