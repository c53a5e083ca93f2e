/*
 * Steps a recording through its monitor ticks by hand and checks what ends it and which reason is
 * saved with it. The tests about interruptions start a recording, change one source the service
 * reads (free space, display list, microphone list), tick, wait for idle and then read the one
 * saved entry. Tick counts matter: the first tick after a start looks at the disk, while a lost
 * microphone is noticed on the second. The sources are held by reference, so a test can change
 * them after the service has been built.
 */
#include "app/recording/RecordingServiceFixture.h"

#include <stdexcept>

using namespace tessary;
using namespace tessary::test;
using namespace std::chrono_literals;

namespace {

class RecordingMonitorTest : public RecordingServiceTest {};

// Displays a test plugs in and out; the recording itself reads the shared server's screen.
class ListedDisplays final : public ScreenGrabber {
public:
    // Read afresh on each call, so a change to the list shows at the next lookup.
    QList<ScreenDisplay> displays() override { return listed; }
    QImage grabArea(const QRect&) override { return {}; }
    std::optional<QImage> grabWindow(WindowId) override { return std::nullopt; }

    QList<ScreenDisplay> listed;
};

// The limit is 100,000,000 bytes inclusive: that amount keeps recording, 99,999,999 stops it. An
// unknown amount counts as too little, and a failed lookup ends the recording with the error's own
// text as the reason.
TEST_F(RecordingMonitorTest, theFreeSpaceOfTheStagingVolumeIsReadEveryTickAndTooLittleStopsTheRecording)
{
    const struct {
        const char* name;
        std::optional<qint64> available;
        bool fails;
        std::optional<QString> interruption;
    } cases[] = {
        {"just enough", 100'000'000, false, std::nullopt},
        {"one byte short", 99'999'999, false, QStringLiteral("Stopped because disk space is low")},
        {"not told", std::nullopt, false, QStringLiteral("Stopped because disk space is low")},
        {"lookup failed", 0, true, QStringLiteral("The volume could not be read.")},
    };
    // The callback below captures these by reference, which lets one service serve all cases.
    std::optional<qint64> available = 10'000'000'000;
    bool fails = false;
    QStringList folders;
    makeService({}, {}, [&](const QString& folder) -> std::optional<qint64> {
        // Noted before the throw, so a failing lookup is counted too.
        folders.append(folder);
        if (fails)
            throw Error(QStringLiteral("The volume could not be read."));
        return available;
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        saved.clear();
        // Plenty of space again before the start, because the previous case may have left too
        // little or none.
        available = 10'000'000'000;
        fails = false;
        record(displayTarget());
        // Drops lookups made while starting, leaving those of the single tick below.
        folders.clear();
        available = c.available;
        fails = c.fails;
        // An odd tick: only the disk is looked at.
        tick();
        EXPECT_EQ(folders, QStringList{QDir(root()).absolutePath() + "/Staging"});
        // Nothing stops this case by itself, so the test does, and the saved entry then has no
        // reason.
        if (!c.interruption) {
            EXPECT_EQ(service->phase(), RecordingService::Phase::recording);
            service->stop();
        }
        ASSERT_TRUE(backToIdle());
        ASSERT_EQ(saved.size(), 1) << service->error().value_or(QString()).toStdString();
        EXPECT_EQ(saved[0].interruption, c.interruption);
    }
}

TEST_F(RecordingMonitorTest, elapsedFollowsTheWallClockTruncatedAndTheRegionOverlayShowsIt)
{
    makeService();
    RecordingSelector::Target target = displayTarget();
    target.region = RecordingRegion{.displayID = *target.displayID, .sourceRect = QRectF(10, 10, 200, 100)};
    record(target);
    ASSERT_TRUE(overlay.presented.has_value());
    EXPECT_EQ(overlay.presented->sourceRect, QRectF(10, 10, 200, 100));

    tick();
    EXPECT_EQ(service->elapsed(), 1);
    // The first tick gives 1 s; 57.9 s more and the second of the next tick make 59.9, which is
    // cut to 59, not rounded to 60.
    clock.setWallClock(clock.now() + 57.9);
    tick();
    EXPECT_EQ(service->elapsed(), 59);
    EXPECT_EQ(overlay.timer, (QList<qint64>{1, 59}));

    // The overlay's Stop button stops without a reason; leaving "recording" hides the overlay.
    ASSERT_TRUE(bool(overlay.stop));
    overlay.stop();
    ASSERT_TRUE(backToIdle());
    EXPECT_FALSE(overlay.presented.has_value());
    ASSERT_EQ(saved.size(), 1);
    EXPECT_FALSE(saved[0].interruption.has_value());
    // Going idle does not reset the elapsed time.
    EXPECT_EQ(service->elapsed(), 59);
}

TEST_F(RecordingMonitorTest, aDisconnectedDisplayStopsTheRecordingUnlessTheDiskRanLowFirst)
{
    const struct {
        const char* name;
        bool lowDisk;
        QString interruption;
    } cases[] = {
        {"display gone", false, QStringLiteral("The capture display disconnected")},
        {"display gone and disk low", true, QStringLiteral("Stopped because disk space is low")},
    };
    auto owned = std::make_unique<ListedDisplays>();
    // Taken before the move below empties the pointer; the object itself lives on in the fixture.
    ListedDisplays& displays = *owned;
    screen = std::move(owned);
    std::optional<qint64> available;
    makeService({}, {}, [&](const QString&) { return available; });
    const XServer& server = *XServer::shared();
    const ScreenDisplay external{.name = QStringLiteral("HDMI-1"),
                                 .geometry = QRect(0, 0, server.width(), server.height())};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        saved.clear();
        available = 10'000'000'000;
        // Plugged in again for each case, since the one before ended with an empty list.
        displays.listed = {external};
        record(RecordingSelector::Target{
            .capture = RecordingTarget{.area = external.geometry,
                                       .configuration = {.width = external.geometry.width(),
                                                         .height = external.geometry.height()}},
            .displayID = external.name,
            .label = QStringLiteral("HDMI-1")});
        tick();
        displays.listed.clear();
        // Here the missing display and the low disk meet in the same tick, and the disk's reason
        // must win.
        if (c.lowDisk)
            available = 1000;
        else
            tick();
        tick();
        ASSERT_TRUE(backToIdle());
        ASSERT_EQ(saved.size(), 1) << service->error().value_or(QString()).toStdString();
        EXPECT_EQ(saved[0].interruption, c.interruption);
    }
}

TEST_F(RecordingMonitorTest, anUnpluggedMicrophoneStopsTheRecordingOnTheNextEvenTick)
{
    auto sound = std::make_unique<SilentAudio>();
    SilentAudio& audio = *sound;
    audio.devices = {
        MicrophoneDevice{.uniqueID = QStringLiteral("usb-mic"), .localizedName = QStringLiteral("USB")},
        MicrophoneDevice{.uniqueID = QStringLiteral("built-in"), .localizedName = QStringLiteral("In")}};
    makeService(std::move(sound));
    service->setOptions({.cursor = true, .microphone = true, .microphoneID = QStringLiteral("built-in")});
    record(displayTarget());

    // Removes the chosen microphone and leaves the USB one, which must not be taken as a
    // substitute.
    audio.devices.removeLast();
    tick();
    EXPECT_EQ(service->phase(), RecordingService::Phase::recording);
    tick();
    ASSERT_TRUE(backToIdle());
    ASSERT_EQ(saved.size(), 1) << service->error().value_or(QString()).toStdString();
    // The reason, not the silence of the microphone.
    EXPECT_EQ(saved[0].interruption, QStringLiteral("The microphone disconnected"));
}

} // namespace
