/*
 * Takes captures through the intake and the library model on a real Wayland desktop, then reads
 * the stored image back and compares single pixels with known colours. A test puts its windows on
 * the screen, calls makeCapturingModel, starts a capture and waits until the model's feedback is
 * no longer busy. Success is judged by the one stored row and its picture, failure by the
 * feedback's error, the empty store and the number of times the library was asked for. Places and
 * sizes are written for an output of 1920 × 1080.
 */
#include "app/capture/WindowSelector.h"
#include "app/intake/CaptureIntake.h"
#include "app/model/LibraryModelFixture.h"
#include "core/image/ImageCodec.h"
#include "platform/PlatformServices.h"
#include "platform/portal/PortalError.h"
#include "platform/portal/PortalScreenGrabber.h"
#include "support/WaylandSession.h"

#include <QDBusConnection>
#include <QFile>
#include <QPalette>
#include <QWidget>

#include <optional>

using namespace tessary;
using namespace tessary::test;

namespace {

// Far from the background and from the other window colours used here, so one exact pixel
// comparison tells which surface was captured.
const QColor kWindowColour(0xe0, 0x40, 0x20);
// How long the compositor may take to show a change, only a bound for a failing run: under a heavily
// loaded machine each look at the output (a grim run) alone can take seconds.
constexpr std::chrono::seconds kShownWithin(120);

QImage decode(QByteArrayView bytes)
{
    return ImageCodec::decode(bytes);
}

// A capturing model on a real library in the tests' own Wayland desktop, whose screen shows a solid
// background and a window of another program; the platform is the one the session calls for.
class WaylandCaptureTest : public LibraryModelFixture {
protected:
    WaylandSession& session = *WaylandSession::shared();
    std::unique_ptr<PlatformServices> platform;
    std::unique_ptr<LibraryModel> model;
    std::unique_ptr<CaptureIntake> intake;
    int libraryOpened = 0;

    // The reverse of the order in makeCapturingModel: the intake was built over the model and the
    // platform, so it has to go before them.
    void TearDown() override
    {
        intake.reset();
        model.reset();
        platform.reset();
    }

    void makeCapturingModel(PlatformServices::Parts parts = {})
    {
        // Set whatever the caller passed, so a test that supplies its own parts, such as a
        // different screen grabber, still gets this decoder.
        parts.imageDecoder = decode;
        platform = std::make_unique<PlatformServices>(std::move(parts));
        model = std::make_unique<LibraryModel>(LibraryModel::Services{
            .settings = *settings,
            .activity = activity,
            .clock = clock,
            .folders = folders(),
            .recorderActive = [] { return false; },
            .timeZone = [] { return QTimeZone::utc(); },
        });
        intake = std::make_unique<CaptureIntake>(*model, *platform);
        // Counts the requests to open the library; the failure tests read it to see that each
        // failed capture asked for it once.
        QObject::connect(intake.get(), &CaptureIntake::libraryRequested, [this] { ++libraryOpened; });
        start(*model);
    }

    void captureAndWait(CaptureService::Mode mode)
    {
        intake->capture(mode);
        // The capture has to be marked busy before capture() returns. Without this check the wait
        // below could pass at once, before anything had started, and the test would read an old
        // state.
        ASSERT_TRUE(model->feedback().busy());
        ASSERT_TRUE(waitUntil([&] { return !model->feedback().busy(); }, kShownWithin));
    }

    // The one row's image as stored.
    std::optional<QImage> onlyCapture()
    {
        // Model and store must agree on exactly one row, and that row must have a file. Anything
        // else gives nullopt, so a duplicate or a row missing from the store fails the test just
        // as a missing image does.
        if (model->items().size() != 1 || storedRows() != 1 || !model->items().constFirst().url)
            return std::nullopt;
        QFile file(*model->items().constFirst().url);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        // Brought to one opaque format, so that pixel() can be compared directly with the rgb() of
        // a QColor, whose alpha is 255.
        return decode(file.readAll()).convertToFormat(QImage::Format_RGB32);
    }

    size_t storedRows() { return seed().loadAll().size(); }

    QRgb background() const { return session.options().background.rgb(); }
};

} // namespace

TEST_F(WaylandCaptureTest, ADisplayCaptureLandsAsOneRowShowingTheDesktopAndTheWindowInTheirPlaces)
{
    const QRect frame(300, 200, 400, 240);
    const ColourWindow window(session, kWindowColour, frame);
    makeCapturingModel();

    captureAndWait(CaptureService::Mode::display);
    EXPECT_EQ(model->feedback().error(), std::nullopt);
    const std::optional<QImage> image = onlyCapture();
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->size(), QSize(1920, 1080));
    // QRect corners are inclusive: the frame runs from (300, 200) to (699, 439), so (299, 199) and
    // (700, 440) are the nearest diagonal points outside it. Background there and window colour at
    // the corners themselves pin the window's place to the pixel.
    for (const QPoint& point : {QPoint(0, 0), QPoint(1919, 1079), frame.topLeft() - QPoint(1, 1),
                                frame.bottomRight() + QPoint(1, 1)})
        EXPECT_EQ(image->pixel(point), background()) << point.x() << "," << point.y();
    for (const QPoint& point : {frame.topLeft(), frame.center(), frame.bottomRight()})
        EXPECT_EQ(image->pixel(point), kWindowColour.rgb()) << point.x() << "," << point.y();
    ASSERT_TRUE(model->items().constFirst().captureSource.has_value());
    EXPECT_EQ(model->items().constFirst().captureSource->kind(), CaptureSource::Kind::display);
}

TEST_F(WaylandCaptureTest, OurOwnWindowStepsAsideForTheGrabAndComesBack)
{
    const QColor ours(0x30, 0xc0, 0x60);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Library"));
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, ours);
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.show();
    // The compositor tiles it over the whole output.
    ASSERT_TRUE(waitUntil(
        [&] {
            const QImage shown = session.screenshot();
            return !shown.isNull() && shown.pixel(960, 540) == ours.rgb();
        },
        kShownWithin));
    makeCapturingModel();

    captureAndWait(CaptureService::Mode::display);
    EXPECT_EQ(model->feedback().error(), std::nullopt);
    const std::optional<QImage> image = onlyCapture();
    ASSERT_TRUE(image.has_value());
    // The window covered these points a moment ago, so background at each of them means that it
    // was off the screen when the picture was taken.
    for (const QPoint& point : {QPoint(0, 0), QPoint(960, 540), QPoint(1919, 1079)})
        EXPECT_EQ(image->pixel(point), background()) << point.x() << "," << point.y();
    EXPECT_TRUE(window.isVisible());
}

TEST_F(WaylandCaptureTest, ARegionDraggedOnTheOverlayWithTheCompositorsPointerIsSavedExactly)
{
    const QRect frame(500, 400, 300, 200);
    const ColourWindow window(session, kWindowColour, frame);
    VirtualPointer pointer(session);
    pointer.moveTo(QPoint(10, 10));
    makeCapturingModel();

    // Not captureAndWait: a region capture stays busy until the drag is finished, and the drag is
    // made further down in this same thread.
    intake->capture(CaptureService::Mode::region);
    // The overlay is up once it has the frozen screen on the output.
    ASSERT_TRUE(waitUntil(
        [&] {
            const QImage shown = session.screenshot();
            // The window's centre losing its exact colour is the sign that the overlay covers it.
            // A pointer pressed earlier would reach the desktop below and not the overlay.
            return !shown.isNull() && shown.pixel(frame.center()) != kWindowColour.rgb();
        },
        kShownWithin));
    // Dragged from a point of the background into the window, with a pointer of the compositor's seat.
    const QRect dragged(QPoint(450, 350), QPoint(649, 499));
    pointer.moveTo(dragged.topLeft());
    pointer.pressLeft();
    pointer.moveTo(dragged.center());
    // Released one pixel beyond the last one wanted, at (650, 500), because the end of the drag is
    // exclusive: from (450, 350) that makes 200 × 150 pixels, the size of dragged.
    pointer.moveTo(dragged.bottomRight() + QPoint(1, 1));
    pointer.releaseLeft();
    ASSERT_TRUE(waitUntil([&] { return !model->feedback().busy(); }, kShownWithin));

    EXPECT_EQ(model->feedback().error(), std::nullopt);
    const std::optional<QImage> image = onlyCapture();
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->size(), dragged.size());
    // The window's corner inside the saved image: (500, 400) less (450, 350) is (50, 50). So (49,
    // 49) must still be background and (50, 50) window; a shift of one pixel either way fails one
    // of the two.
    const QPoint corner = frame.topLeft() - dragged.topLeft();
    EXPECT_EQ(image->pixel(corner - QPoint(1, 1)), background());
    EXPECT_EQ(image->pixel(corner), kWindowColour.rgb());
    EXPECT_EQ(image->pixel(0, 0), background());
    EXPECT_EQ(image->pixel(image->width() - 1, image->height() - 1), kWindowColour.rgb());
    // The image's top right is (649, 350) on the screen, within the window's columns but above its
    // first row at 400, so it is background.
    EXPECT_EQ(image->pixel(image->width() - 1, 0), background());
}

TEST_F(WaylandCaptureTest, AWindowCaptureSaysThatThisDesktopOffersNoneAndADisplayCaptureStillWorks)
{
    // Another program's window is on the screen, yet no client here can name it.
    const ColourWindow window(session, kWindowColour, QRect(300, 200, 400, 240));
    makeCapturingModel();

    captureAndWait(CaptureService::Mode::window);
    EXPECT_EQ(model->feedback().error(),
              std::optional(PortalError(PortalError::Code::windowCaptureUnavailable).message()));
    EXPECT_EQ(intake->captureService().windowSelector().panel(), nullptr);
    // The failed capture has asked for the library, where the reason can be read, and has left no
    // row behind.
    EXPECT_EQ(libraryOpened, 1);
    EXPECT_EQ(storedRows(), 0u);

    // Cleared by hand, so that the error read after the display capture is that capture's own.
    model->feedback().setError(std::nullopt);
    captureAndWait(CaptureService::Mode::display);
    EXPECT_EQ(model->feedback().error(), std::nullopt);
    EXPECT_TRUE(onlyCapture().has_value());
}

TEST_F(WaylandCaptureTest, WithoutAPortalACaptureFailsWithTheReasonAndTheProgramGoesOn)
{
    const RestrictedBus bare;
    ASSERT_FALSE(bare.address().isEmpty());
    PlatformServices::Parts parts;
    // A private bus without a portal takes the place of the session's, and the short call timeout
    // bounds the wait should a call get no reply.
    parts.screen = std::make_unique<PortalScreenGrabber>(
        QDBusConnection::connectToBus(bare.address(), QStringLiteral("bare")), decode,
        PortalScreenshot::Timeouts{.call = std::chrono::seconds(5)});
    makeCapturingModel(std::move(parts));

    const QString reason = PortalError(PortalError::Code::unavailable).message();
    // The second round also shows that a failure leaves the intake usable: it accepts the region
    // request and reports the same reason again.
    for (const CaptureService::Mode mode : {CaptureService::Mode::display, CaptureService::Mode::region}) {
        captureAndWait(mode);
        EXPECT_EQ(model->feedback().error(), std::optional<QString>(reason));
        EXPECT_TRUE(model->items().isEmpty());
    }
    EXPECT_EQ(libraryOpened, 2);
    EXPECT_EQ(storedRows(), 0u);
    model.reset();
    platform.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("bare"));
}
