/*
 * Records the tests' Wayland desktop with the real service and probes the saved movies for codec,
 * size, length, sound and picture. Each recording test builds the service, hands a target to
 * recordWhile, which takes it from confirmation through the countdown to idle again, and then
 * opens the file named by the single saved entry. The shared output has a colour gradient, so a
 * decoded pixel tells which part of the display it came from. The selection tests at the end do
 * without a recording and check what the selector answers when the desktop has its own chooser.
 */
#include "app/recording/RecordingServiceFixture.h"

#include "app/recording/DesktopChoiceRecordingSelector.h"

#include "core/common/UserMessage.h"
#include "core/image/ImageCodec.h"
#include "platform/portal/PortalScreenGrabber.h"
#include "platform/portal/PortalScreenStreams.h"
#include "platform/portal/ScreenCastError.h"
#include "support/MovieTracks.h"
#include "support/WaylandSession.h"

#include <cmath>

using namespace tessary;
using namespace tessary::test;
using namespace tessary::test::movies;
using namespace std::chrono_literals;

namespace {

// The tests' screen-cast backend shares the 1920 × 1080 output with pixels that tell where they are.
QColor sharedColour(int x, int y)
{
    // Red grows with x and green with y, each from 0 to 255 across the output, in integer
    // arithmetic: (960, 540) gives red 127 and green 127, and (1919, 1079) gives 255 and 255.
    return QColor(x * 255 / 1919, y * 255 / 1079, 0x80);
}

bool looksLike(QColor actual, QColor expected)
{
    // Room for the losses of video coding. A difference of 12 in red is about 90 pixels across and
    // in green about 50 down, so a match still tells roughly where the pixel came from.
    return std::abs(actual.red() - expected.red()) < 12 && std::abs(actual.green() - expected.green()) < 12 &&
           std::abs(actual.blue() - expected.blue()) < 12;
}

// Recordings made by the service in the tests' Wayland desktop: the portal's screen cast read from
// PipeWire, the sound from the private sound server, in real time.
class WaylandRecording : public RecordingServiceTest {
protected:
    void makeWaylandService()
    {
        // No timeouts are passed, so the grabber keeps its defaults, and it is put in place before
        // makeService runs.
        screen = std::make_unique<PortalScreenGrabber>(
            PortalScreenshot::sessionConnection(),
            [](QByteArrayView bytes) { return ImageCodec::decode(bytes); });
        makeService();
    }

    // Without a region the target is the whole display. The configuration takes its width and
    // height from area, so the movie is asked for at one pixel for each pixel of the area.
    RecordingSelector::Target target(const QRect& area, std::optional<RecordingRegion> region = {})
    {
        return RecordingSelector::Target{
            .capture = RecordingTarget{.area = area,
                                       .configuration = {.width = area.width(), .height = area.height()}},
            .displayID = QStringLiteral("HEADLESS-1"),
            .label = QStringLiteral("HEADLESS-1"),
            .region = std::move(region),
        };
    }

    // Records while during runs, then stops as the user does, unless during answers that the recording
    // ends on its own.
    void recordWhile(RecordingSelector::Target chosen, const std::function<bool()>& during)
    {
        // The steps are checked with EXPECT and so do not end the test; the caller's own check on
        // saved, with the service's error printed beside it, tells what went wrong.
        confirm(std::move(chosen));
        countDown();
        EXPECT_TRUE(waitUntil([&] { return service->phase() == RecordingService::Phase::recording; }))
            << service->error().value_or(QString()).toStdString();
        // during runs on this thread, so while it sleeps no Qt events are handled here. If it
        // returns true, stop() is not called, and only an ending from elsewhere can bring the
        // service back to idle.
        if (!during())
            service->stop();
        EXPECT_TRUE(backToIdle());
    }

    // Reads saved[0], so a test has to make sure that something was saved before it calls this.
    QString moviePath() const { return root() + "/Recordings/" + saved[0].id + ".mp4"; }

    WaylandSession& session = *WaylandSession::shared();
};

TEST_F(WaylandRecording, aDisplayWithSystemAudioIsOneMovieAtTheOutputsSizeWithItsSound)
{
    makeWaylandService();
    service->setOptions({.systemAudio = true});
    // Started before the recording and stopped after it, so the tone sounds for the movie's whole
    // length.
    const int tone = sound->playTone(PulseServer::kSpeakers, 440);
    recordWhile(target(QRect(0, 0, 1920, 1080)), [] {
        std::this_thread::sleep_for(5s);
        return false;
    });
    sound->stopTone(tone);

    ASSERT_EQ(saved.size(), 1) << service->error().value_or(QString()).toStdString();
    EXPECT_EQ(saved[0].interruption, std::nullopt);
    // The video stream is expected first and the sound second; the indexes below rely on that
    // order.
    const std::vector<ProbedStream> streams = probeStreams(moviePath());
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].codec, "h264");
    EXPECT_EQ(QSize(streams[0].width, streams[0].height), QSize(1920, 1080));
    // A low floor for five seconds, which asks that frames kept coming and not for a certain frame
    // rate.
    EXPECT_GE(streams[0].packets, 10);
    EXPECT_EQ(streams[1].codec, "aac");
    // Sound and picture may differ by half a second in length; more would mean that one of them
    // started late or broke off early.
    EXPECT_NEAR(streams[1].seconds, streams[0].seconds, 0.5);
    // The exact pitch shows that the speakers' sound was recorded and at the right speed: samples
    // stored at a wrong rate would move the tone away from 440.
    EXPECT_EQ(dominantFrequency(decodedSound(moviePath()), 48000), 440);
    const QImage first = decodedFrame(moviePath(), 0);
    EXPECT_TRUE(looksLike(first.pixelColor(960, 540), sharedColour(960, 540)))
        << first.pixelColor(960, 540).name().toStdString();
}

TEST_F(WaylandRecording, aRegionIsCutFromTheSharedDisplayAtItsOwnSize)
{
    makeWaylandService();
    const QRect area(250, 150, 640, 360);
    recordWhile(target(area, RecordingRegion{.displayID = QStringLiteral("HEADLESS-1"), .sourceRect = area}),
                [] {
                    std::this_thread::sleep_for(2s);
                    return false;
                });

    ASSERT_EQ(saved.size(), 1) << service->error().value_or(QString()).toStdString();
    const std::vector<ProbedStream> streams = probeStreams(moviePath());
    // System audio was not switched on here, so the movie holds the video stream alone.
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(QSize(streams[0].width, streams[0].height), area.size());
    // The region's own pixels, not the display's scaled down.
    const QImage first = decodedFrame(moviePath(), 0);
    // Point (20, 20) of the region is (270, 170) on the display, with red 35 and green 40. A
    // display scaled down to 640 × 360 would show (60, 60) there, with red 7 and green 14, which
    // is outside the tolerance.
    for (const QPoint& point : {QPoint(20, 20), QPoint(320, 180), QPoint(620, 340)})
        EXPECT_TRUE(
            looksLike(first.pixelColor(point), sharedColour(area.x() + point.x(), area.y() + point.y())))
            << point.x() << "," << point.y() << " " << first.pixelColor(point).name().toStdString();
}

TEST_F(WaylandRecording, theDesktopEndingTheShareSavesWhatWasRecordedWithTheReason)
{
    makeWaylandService();
    recordWhile(target(QRect(0, 0, 1920, 1080)), [this] {
        // Leaves time for frames to be recorded before the share ends, so there is something to
        // save. Returning true keeps recordWhile from stopping the service itself.
        std::this_thread::sleep_for(1500ms);
        session.endScreenCasts();
        return true;
    });

    ASSERT_EQ(saved.size(), 1) << service->error().value_or(QString()).toStdString();
    EXPECT_EQ(saved[0].interruption, QStringLiteral("The capture display disconnected"));
    const std::vector<ProbedStream> streams = probeStreams(moviePath());
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_GE(streams[0].packets, 10);
    // No journal remains once the movie is saved, although the recording did not end by the user's
    // stop.
    EXPECT_TRUE(journals().isEmpty());
}

} // namespace

namespace {

// A picker that is never to be shown here: it counts the times it was.
class UnshownPicker final : public RecordingPicker {
public:
    // Activation is allowed and ignored; what the tests rule out is present(), the call that would
    // show the picker.
    void activate(const RecordingPickerConfiguration&, RecordingPickerObserver&) override {}
    void present(RecordingPickedContent::Style) override { ++presented; }
    void deactivate(RecordingPickerObserver&) override {}
    int presented = 0;
};

TEST(WaylandRecordingSelection, theDesktopsChooserStandsForThePickerAndAMissingWindowChoiceIsSaidFirst)
{
    PortalScreenGrabber screen(PortalScreenshot::sessionConnection(),
                               [](QByteArrayView bytes) { return ImageCodec::decode(bytes); });
    PlatformServices platform;
    // A precondition of the test: the selector is to leave the choice to the desktop, which needs
    // streams that say the desktop chooses.
    ASSERT_TRUE(platform.screenStreams().desktopChooses());
    UnshownPicker picker;
    DesktopChoiceRecordingSelector selector(picker, screen, platform.screenStreams());

    std::optional<Outcome<std::optional<RecordingSelector::Target>>> display;
    // The answer may come later through the event loop, so the callback stores it and the test
    // waits for it. The outer optional means answered, the Outcome succeeded or failed, and the
    // inner optional whether a target was chosen.
    selector.select(CaptureService::Mode::display, [&](auto outcome) { display = std::move(outcome); });
    ASSERT_TRUE(waitUntil([&] { return display.has_value(); }));
    ASSERT_TRUE(display->succeeded());
    ASSERT_TRUE(display->value().has_value());
    EXPECT_EQ(display->value()->capture.area, QRect(0, 0, 1920, 1080));
    EXPECT_FALSE(display->value()->capture.window.has_value());
    EXPECT_EQ(display->value()->displayID, QStringLiteral("HEADLESS-1"));

    // This desktop shares displays only.
    std::optional<Outcome<std::optional<RecordingSelector::Target>>> window;
    selector.select(CaptureService::Mode::window, [&](auto outcome) { window = std::move(outcome); });
    ASSERT_TRUE(waitUntil([&] { return window.has_value(); }));
    ASSERT_FALSE(window->succeeded());
    // The refusal is compared by its user message, which has to say that windows cannot be chosen
    // here.
    EXPECT_EQ(userMessage(window->error()), DesktopChoiceRecordingSelector::windowsUnavailableMessage());
    // Read after both selections, so it covers the display choice and the refused window choice
    // alike.
    EXPECT_EQ(picker.presented, 0);
}

TEST(WaylandRecordingSelection, aDesktopWithoutScreenCastsSaysSoBeforeAnythingElseIsAsked)
{
    // A session bus on which no portal answers.
    const RestrictedBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    // The stream factory throws because it must not be reached: with no portal on the bus there is
    // no shared video to open.
    PortalScreenStreams streams(
        QDBusConnection::connectToBus(bus.address(), QStringLiteral("tessary-test-no-portal")),
        [](const PortalScreenStreams::SharedVideo&, ScreenFrameHandler, std::function<void()>)
            -> std::unique_ptr<ScreenStream> { throw std::logic_error("nothing shared"); });
    // The grabber stays on the session's own connection while the streams use the bare bus, so the
    // expected screen-cast error stems from the streams alone.
    PortalScreenGrabber screen(PortalScreenshot::sessionConnection(),
                               [](QByteArrayView bytes) { return ImageCodec::decode(bytes); });
    UnshownPicker picker;
    DesktopChoiceRecordingSelector selector(picker, screen, streams);

    std::optional<Outcome<std::optional<RecordingSelector::Target>>> display;
    selector.select(CaptureService::Mode::display, [&](auto outcome) { display = std::move(outcome); });
    ASSERT_TRUE(waitUntil([&] { return display.has_value(); }));
    ASSERT_FALSE(display->succeeded());
    EXPECT_EQ(userMessage(display->error()), ScreenCastError(ScreenCastError::Code::unavailable).message());
    EXPECT_EQ(picker.presented, 0);
}

} // namespace
