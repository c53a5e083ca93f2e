/*
 * Records real screens and sounds through openStream and then judges the finished movie files by
 * their streams, decoded pixels and tones. A test puts coloured windows on a private X server,
 * starts tones on the shared sound server and calls record(), which opens the stream, waits, stops
 * the capture and has the writer finish the file. The sound server must be in use before any
 * capture is made, and a test that records twice must remove the first file, since both get the
 * same path. The last test kills a separate recorder process instead and lets the library recover
 * the movie.
 */
#include "core/recording/RecordingStream.h"

#include "core/library/StoredImage.h"
#include "core/library/store/ImageStore.h"
#include "platform/pulse/PulseAudioCapture.h"
#include "platform/x11/X11Fixture.h"
#include "platform/x11/X11ScreenStreams.h"
#include "support/MovieRoles.h"
#include "support/MovieTracks.h"
#include "support/PulseServer.h"
#include "support/SyncSignal.h"
#include "support/TemporaryFolder.h"
#include "support/XServer.h"

#include <QColor>
#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace tessary;
using namespace tessary::test;
using namespace tessary::test::movies;
using namespace std::chrono_literals;

namespace {

// These differ by more than the tolerance of looksLike in at least one channel: orange and red by
// 128 in green, magenta and red by 255 in blue.
const QColor kOrange(255, 128, 0);
const QColor kMagenta(255, 0, 255);
const QColor kRed(255, 0, 0);

// Lossy video coding shifts colours a little, so each channel may be off by up to 39. For orange
// that accepts a green between 89 and 167.
bool looksLike(QColor actual, QColor expected)
{
    return std::abs(actual.red() - expected.red()) < 40 && std::abs(actual.green() - expected.green()) < 40 &&
           std::abs(actual.blue() - expected.blue()) < 40;
}

std::string name(QColor colour)
{
    return colour.name().toStdString();
}

std::chrono::nanoseconds steadyNow()
{
    return std::chrono::steady_clock::now().time_since_epoch();
}

// How a steady tone fills the start of a track, judged in stretches of 5 ms against the loudest one: when the
// first stretch at a third of that level begins, in seconds on the movie's timeline, and how many stretches
// after it, up to 1.5 s, fall below that third.
struct ToneStart {
    double seconds = 0;
    int breaks = 0;
};

ToneStart toneStart(const TimedSound& sound)
{
    // At 48000 samples a second this is 240 samples. The rate must be at least 200, or the loop
    // below would not advance. A remainder shorter than a stretch at the end is left out.
    const int stretch = sound.rate / 200;
    std::vector<double> levels;
    for (std::size_t from = 0; from + std::size_t(stretch) <= sound.samples.size();
         from += std::size_t(stretch)) {
        double sum = 0;
        for (std::size_t i = from; i < from + std::size_t(stretch); ++i)
            sum += double(sound.samples[i]) * sound.samples[i];
        // The root mean square, so that the positive and negative halves of the wave do not cancel
        // out.
        levels.push_back(std::sqrt(sum / stretch));
    }
    if (levels.empty())
        return ToneStart{.seconds = sound.start};
    // The loudest stretch reaches its own third, so the search below always finds one. In pure
    // silence the third is 0 and the first stretch counts without breaks; it is the frequency
    // checks in the tests that prove a tone is there.
    const double third = *std::max_element(levels.begin(), levels.end()) / 3;
    const auto first =
        std::find_if(levels.begin(), levels.end(), [&](double level) { return level >= third; });
    // 300 stretches of 5 ms are the 1.5 s, counted from the start of the track and cut to what a
    // shorter track has. A tone that begins later than that reports no breaks, because counting
    // from first to judged would then run backwards.
    const auto judged = levels.begin() + std::min<std::ptrdiff_t>(300, std::ssize(levels));
    // With 240 samples a stretch at 48000 a second, a tone first heard in stretch 4 begins 4 * 240
    // / 48000 = 0.02 s after the track does.
    return ToneStart{
        .seconds = sound.start + double(std::distance(levels.begin(), first) * stretch) / sound.rate,
        .breaks = first < judged
                      ? int(std::count_if(first, judged, [&](double level) { return level < third; }))
                      : 0,
    };
}

// Each recording here is real: a private X server's screen and a private sound server, in real time.
class LiveRecording : public ::testing::Test {
protected:
    // One sound server serves the whole suite. This runs before the first test, and so before any
    // PulseAudioCapture connects.
    static void SetUpTestSuite()
    {
        sound = new PulseServer();
        sound->useInThisProcess();
    }
    static void TearDownTestSuite()
    {
        delete sound;
        sound = nullptr;
    }

    // The name decides the file, so two recordings with the default name in one test share a path
    // inside the fixture's folder.
    RecordingSession session(const QString& name = QStringLiteral("ABC"))
    {
        RecordingSession session;
        session.id = name;
        session.url = QUrl::fromLocalFile(folder.file(name + ".mp4"));
        return session;
    }

    struct Recorded {
        QString path;
        RecordingWriter::Written written;
        QStringList failures{};
    };

    // Records for length, calling during halfway through.
    Recorded record(const XServer& server, RecordingTarget target, const RecordingOptions& options,
                    std::chrono::milliseconds length, const std::function<void()>& during = {})
    {
        // Both are declared before the stream and are therefore destroyed after it, so the sources
        // it was opened with outlast it.
        X11ScreenStreams screens(server.display());
        PulseAudioCapture audio;
        // The target is a copy, so the caller's configuration stays as it was. This has to come
        // before openStream, which is given the configured target.
        configureStream(target.configuration, options);
        // The callback holds its own share of the list, so a message that arrives late still has
        // somewhere to go. The mutex covers messages that come from another thread.
        auto failures = std::make_shared<std::pair<std::mutex, QStringList>>();
        const RecordingSession staged = session();
        auto stream = openStream(target, staged, options, RecordingSources{.screen = screens, .audio = audio},
                                 [failures](const QString& message) {
                                     std::lock_guard lock(failures->first);
                                     failures->second.append(message);
                                 });
        std::this_thread::sleep_for(length / 2);
        if (during)
            during();
        std::this_thread::sleep_for(length / 2);
        // Capture stops before the writer closes the file, and the time passed to finish marks the
        // end of the recording.
        stream->stopCapture();
        Recorded recorded{.path = staged.url.toLocalFile(), .written = stream->writer().finish(steadyNow())};
        // Read after finishing, so that a failure reported while the file is being closed is
        // included.
        std::lock_guard lock(failures->first);
        recorded.failures = failures->second;
        return recorded;
    }

    // Static because the suite's set-up runs without a fixture object; the folder below belongs to
    // a single test.
    static PulseServer* sound;
    TemporaryFolder folder;
};

PulseServer* LiveRecording::sound = nullptr;

TEST_F(LiveRecording, aFullHdDisplayWithSystemAudioGivesH264AtMost30FpsAndTheTonePlayed)
{
    XServer server({.width = 1920, .height = 1080});
    XClient client(server.display());
    const xcb_window_t window = client.createWindow(
        {.geometry = QRect(0, 0, 1920, 1080), .content = solid(QSize(1920, 1080), kOrange)});
    client.waitViewable(window, true);
    // Started before the recording and stopped after it, so the tone spans the whole movie.
    const int tone = sound->playTone(PulseServer::kSpeakers, 440);

    const Recorded recorded = record(
        server,
        RecordingTarget{.area = QRect(0, 0, 1920, 1080), .configuration = {.width = 1920, .height = 1080}},
        RecordingOptions{.systemAudio = true}, 3s);
    sound->stopTone(tone);

    EXPECT_TRUE(recorded.failures.isEmpty()) << recorded.failures.join('\n').toStdString();
    EXPECT_EQ(recorded.written, (RecordingWriter::Written{.systemAudio = true}));
    const std::vector<ProbedStream> streams = probeStreams(recorded.path);
    // The picture comes first and the system sound second; no microphone was asked for, so there
    // is no third stream.
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].codec, "h264");
    EXPECT_EQ(QSize(streams[0].width, streams[0].height), QSize(1920, 1080));
    EXPECT_NEAR(streams[0].seconds, 3.0, 0.3);
    // At most 30 a second, and the last frame once more at the stop.
    EXPECT_LE(streams[0].packets, int(streams[0].seconds * 30) + 2);
    EXPECT_GE(streams[0].packets, 10);
    EXPECT_EQ(streams[1].codec, "aac");
    EXPECT_EQ(streams[1].sampleRate, 48000);
    EXPECT_EQ(streams[1].channels, 2);
    EXPECT_EQ(dominantFrequency(decodedSound(recorded.path), 48000), 440);
    const QImage first = decodedFrame(recorded.path, 0);
    EXPECT_TRUE(looksLike(first.pixelColor(960, 540), kOrange)) << name(first.pixelColor(960, 540));
}

TEST_F(LiveRecording, theSoundKeepsItsPlaceBesideThePictureItWasPlayedWith)
{
    XServer server({.width = 640, .height = 480});
    // Lives until the end of the test, so it keeps turning and sounding throughout the recording.
    const SyncSignal signal({.display = server.display(), .size = QSize(640, 480)});
    // Its sound flowing and its first turn past.
    std::this_thread::sleep_for(1s);

    const Recorded recorded =
        record(server,
               RecordingTarget{.area = QRect(0, 0, 640, 480), .configuration = {.width = 640, .height = 480}},
               RecordingOptions{.systemAudio = true}, 6s);

    EXPECT_TRUE(recorded.failures.isEmpty()) << recorded.failures.join('\n').toStdString();
    const SyncMeasurement sync = measureSync(recorded.path);
    // Few pairs would let a single odd one decide the median.
    EXPECT_GE(sync.pairs, 5);
    // Each turn is known to half a frame either way, and the turns fall at points spread over the frame: the
    // middle one of five is close to the truth.
    EXPECT_LT(std::abs(sync.medianMilliseconds), 40) << sync.medianMilliseconds << " ms";
}

TEST_F(LiveRecording, aLargeScreenIsScaledAndAWindowIsFollowedWhereItMoves)
{
    // The screen is larger than the movie: 2560x1600 becomes 1920x1200, a factor of 0.75.
    XServer server({.width = 2560, .height = 1600});
    XClient client(server.display());
    const xcb_window_t left =
        client.createWindow({.geometry = QRect(0, 0, 1280, 1600), .content = solid(QSize(1280, 1600), kRed)});
    client.waitViewable(left, true);

    const Recorded screen = record(
        server,
        RecordingTarget{.area = QRect(0, 0, 2560, 1600), .configuration = {.width = 1920, .height = 1200}},
        RecordingOptions{}, 1s);
    EXPECT_TRUE(screen.failures.isEmpty()) << screen.failures.join('\n').toStdString();
    const std::vector<ProbedStream> streams = probeStreams(screen.path);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(QSize(streams[0].width, streams[0].height), QSize(1920, 1200));
    const QImage scaled = decodedFrame(screen.path, 0);
    // The red window ends at column 1280, which is column 960 after scaling. The two points lie 60
    // pixels either side of that edge, so a picture that was cropped instead of scaled would show
    // red at both.
    EXPECT_TRUE(looksLike(scaled.pixelColor(900, 600), kRed)) << name(scaled.pixelColor(900, 600));
    EXPECT_TRUE(looksLike(scaled.pixelColor(1020, 600), Qt::black)) << name(scaled.pixelColor(1020, 600));

    // The next recording gets the same path.
    QFile::remove(screen.path);
    const xcb_window_t followed = client.createWindow(
        {.geometry = QRect(1600, 100, 320, 240), .content = solid(QSize(320, 240), kMagenta)});
    client.waitViewable(followed, true);
    const Recorded window =
        record(server, RecordingTarget{.window = followed, .configuration = {.width = 320, .height = 240}},
               RecordingOptions{}, 2s, [&] {
                   // Onto the red half, and partly off the screen.
                   const uint32_t position[] = {uint32_t(-100), 1400};
                   // X reads the position as signed, so the wrapped value means -100. The window's
                   // left 100 columns then lie off the screen, and so do its lowest 40 rows, since
                   // 1400 + 240 is 1640 on a screen 1600 high.
                   xcb_configure_window(client.connection(), followed,
                                        XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
                   client.sync();
               });
    EXPECT_TRUE(window.failures.isEmpty()) << window.failures.join('\n').toStdString();
    const std::vector<ProbedStream> windowStreams = probeStreams(window.path);
    ASSERT_EQ(windowStreams.size(), 1u);
    EXPECT_EQ(QSize(windowStreams[0].width, windowStreams[0].height), QSize(320, 240));
    // The move happens halfway, about 1 s in, so 0.2 s from either end is well clear of it.
    const QImage before = decodedFrame(window.path, 0.2);
    const QImage after = decodedFrame(window.path, windowStreams[0].seconds - 0.2);
    EXPECT_TRUE(looksLike(before.pixelColor(160, 120), kMagenta)) << name(before.pixelColor(160, 120));
    // This point now lies over the red window. Recording a fixed area would show the black
    // background the window left, not magenta.
    EXPECT_TRUE(looksLike(after.pixelColor(160, 120), kMagenta)) << name(after.pixelColor(160, 120));
    // Also the part that left the screen.
    EXPECT_TRUE(looksLike(after.pixelColor(20, 120), kMagenta)) << name(after.pixelColor(20, 120));
}

TEST_F(LiveRecording, thePointerIsDrawnWhereItIsOnlyWhenAskedFor)
{
    XServer server({.width = 640, .height = 480});
    XClient client(server.display());
    const xcb_window_t window = client.createWindow(
        {.geometry = QRect(0, 0, 640, 480), .content = solid(QSize(640, 480), Qt::green)});
    client.waitViewable(window, true);
    // At 100,60 of the recorded area.
    xcb_warp_pointer(client.connection(), XCB_NONE, client.root(), 0, 0, 0, 0, 300, 160);
    client.sync();
    // Pixels that differ from the window around a point.
    const auto marked = [](const QImage& frame, QPoint around) {
        // The square is 25 by 25 pixels, so the point must lie at least 12 pixels inside the
        // frame.
        int count = 0;
        for (int y = around.y() - 12; y <= around.y() + 12; ++y)
            for (int x = around.x() - 12; x <= around.x() + 12; ++x)
                count += !looksLike(frame.pixelColor(x, y), Qt::green);
        return count;
    };
    // The run without the pointer shows that the window alone leaves no marks there.
    for (const bool cursor : {false, true}) {
        SCOPED_TRACE(cursor);
        const Recorded recorded = record(server,
                                         RecordingTarget{.area = QRect(200, 100, 320, 240),
                                                         .configuration = {.width = 320, .height = 240}},
                                         RecordingOptions{.cursor = cursor}, 600ms);
        const QImage frame = decodedFrame(recorded.path, 0);
        EXPECT_EQ(marked(frame, QPoint(100, 60)) > 0, cursor);
        // Far from the pointer nothing may differ, which rules out coding noise as the source of
        // the marks.
        EXPECT_EQ(marked(frame, QPoint(220, 180)), 0);
        QFile::remove(recorded.path);
    }
}

TEST_F(LiveRecording, systemAudioAndMicrophoneAreHeardFromTheFirstFrameAndEndInOneMixedTrack)
{
    // The temporary capture lives until the end of this statement, and the list of devices is kept
    // after it is gone.
    const QList<MicrophoneDevice> microphones = microphoneDevices(*std::make_unique<PulseAudioCapture>());
    QStringList ids;
    for (const MicrophoneDevice& device : microphones)
        ids.append(device.uniqueID);
    // Inputs that only copy an output are not microphones.
    EXPECT_EQ(ids, QStringList{PulseServer::kMicrophone});

    XServer server({.width = 640, .height = 480});
    // Tones begun just before the start: a null output then hands the sound on ahead, in a block of two
    // seconds, and a capture begun after it hears nothing until the next block.
    const int speakers = sound->playTone(PulseServer::kSpeakers, 440);
    // What is played into the feed is heard on the microphone. The two frequencies differ so that
    // a swapped track would be noticed.
    const int microphone = sound->playTone(PulseServer::kMicrophoneFeed, 1000);
    const Recorded recorded = record(
        server,
        RecordingTarget{.area = QRect(0, 0, 640, 480), .configuration = {.width = 640, .height = 480}},
        RecordingOptions{.systemAudio = true, .microphone = true, .microphoneID = PulseServer::kMicrophone},
        2s);
    sound->stopTone(speakers);
    sound->stopTone(microphone);
    EXPECT_TRUE(recorded.failures.isEmpty()) << recorded.failures.join('\n').toStdString();
    EXPECT_EQ(recorded.written, (RecordingWriter::Written{.systemAudio = true, .microphone = true}));
    // The picture and two sound tracks. The index given to decodedSound counts sound tracks alone:
    // 0 is the system, 1 the microphone.
    ASSERT_EQ(probeStreams(recorded.path).size(), 3u);
    EXPECT_EQ(dominantFrequency(decodedSound(recorded.path, 0), 48000), 440);
    EXPECT_EQ(dominantFrequency(decodedSound(recorded.path, 1), 48000), 1000);
    // Each tone from the first frame on, but for the AAC encoder's priming (1024 samples, 21 ms), and
    // without a break while its capture settles.
    for (const int track : {0, 1}) {
        SCOPED_TRACE(track);
        const ToneStart start = toneStart(timedSound(recorded.path, track));
        EXPECT_LT(start.seconds, 0.1);
        EXPECT_EQ(start.breaks, 0);
    }

    // Works on the file in place: the path stays the same while its two sound tracks become one.
    mixAudioTracks(recorded.path);
    const std::vector<ProbedStream> mixed = probeStreams(recorded.path);
    ASSERT_EQ(mixed.size(), 2u);
    EXPECT_EQ(mixed[1].kind, "audio");
    // From here on this name hides the fixture's sound server, so the tones have to be stopped
    // further up.
    const std::vector<float> sound = decodedSound(recorded.path);
    const double system = toneAmplitude(sound, 48000, 440);
    const double voice = toneAmplitude(sound, 48000, 1000);
    // Both tones, each clearly above what a frequency between them holds.
    const double between = toneAmplitude(sound, 48000, 700);
    // Comparing with 700 Hz, where nothing was played, makes the check independent of how loud the
    // mix is.
    EXPECT_GT(system, 10 * between);
    EXPECT_GT(voice, 10 * between);
    const ToneStart start = toneStart(timedSound(recorded.path));
    EXPECT_LT(start.seconds, 0.1);
    EXPECT_EQ(start.breaks, 0);
}

TEST_F(LiveRecording, aMicrophoneThatIsGoneFallsBackToTheDefaultOne)
{
    XServer server({.width = 320, .height = 240});
    const int microphone = sound->playTone(PulseServer::kMicrophoneFeed, 1000);
    // No device has this id, yet the 1000 Hz tone must be heard, so the recording took the default
    // input, the one the feed reaches.
    const Recorded recorded =
        record(server,
               RecordingTarget{.area = QRect(0, 0, 320, 240), .configuration = {.width = 320, .height = 240}},
               RecordingOptions{.microphone = true, .microphoneID = QStringLiteral("unplugged")}, 1s);
    sound->stopTone(microphone);
    EXPECT_EQ(recorded.written, (RecordingWriter::Written{.microphone = true}));
    EXPECT_EQ(dominantFrequency(decodedSound(recorded.path, 0), 48000), 1000);
}

TEST_F(LiveRecording, aKilledRecordingLeavesAMovieThatPlaysUpToItsLastFragment)
{
    XServer server({.width = 640, .height = 480});
    const QString library = folder.file("Library");
    // The store is a temporary that ends with this statement. What it staged on disk is all that
    // the second store below has to work with.
    const RecordingSession staged = ImageStore(library).beginRecording(true, false, std::nullopt);
    // A program of its own: a sound client cannot go on in a forked copy of a process that used the server.
    QProcess recorder;
    recorder.start(TESSARY_TEST_RECORDER, {server.display(), staged.url.toLocalFile(), "640", "480"});
    // The recorder prints this line once it is under way. Waiting for it keeps its start-up time
    // out of the 2.5 s below.
    const bool running = recorder.waitForReadyRead(30000) && recorder.readLine().trimmed() == "started";
    if (running)
        std::this_thread::sleep_for(2500ms);
    // Comes before the assertion, which leaves the test at once when it fails. A kill gives the
    // recorder no chance to finish its file.
    recorder.kill();
    recorder.waitForFinished(10000);
    ASSERT_TRUE(running) << "the recording did not start: " << recorder.readAllStandardError().toStdString();
    // Shows that the recorder was still running when it was killed and had not ended by itself.
    EXPECT_EQ(recorder.exitStatus(), QProcess::CrashExit);

    // The next start of the library commits what the killed process left.
    ImageStore store(library, test::withMovies());
    store.prepare();
    EXPECT_TRUE(store.recordingRecoveryWarnings().isEmpty())
        << store.recordingRecoveryWarnings().join('\n').toStdString();
    const std::optional<StoredImage> recovered = store.loadImage(staged.id);
    ASSERT_TRUE(recovered && recovered->duration);
    // About 2.5 s were recorded. The lower limit allows for losing the tail after the last
    // fragment, the upper one for what was captured before the start was announced.
    EXPECT_GE(*recovered->duration, 1.5);
    EXPECT_LE(*recovered->duration, 3.0);
    // Looked up at its final place in the library, not at the staged path the recorder wrote to.
    const QString movie = library + "/" + staged.relativePath();
    EXPECT_EQ(probeStreams(movie)[0].codec, "h264");
    // Nothing was drawn on this server, so its bare screen is black. Decoding at 1 s shows that
    // the movie plays well past its first frame.
    EXPECT_TRUE(looksLike(decodedFrame(movie, 1.0).pixelColor(320, 240), Qt::black));
}

} // namespace
