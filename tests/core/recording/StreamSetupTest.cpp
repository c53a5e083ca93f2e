/*
 * Opens recording streams on fake screen and audio sources and checks what is started, with which
 * settings, and what is left running when the start fails. A shared counter rises and falls with
 * the life of the fake captures, so zero after an exception means that nothing was left behind.
 * The fixture's open() prepares a window target and a session and passes them to openStream. The
 * last test looks at configureStream by itself.
 */
#include "core/recording/RecordingStream.h"

#include "core/recording/RecordingStorageError.h"
#include "platform/common/Error.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <optional>

using namespace tessary;

namespace {

// Counts the captures alive, so a failed set-up can be seen to stop what it started.
struct Alive {
    int streams = 0;
};

// Implements both interfaces, so screen and sound captures share one counter. The count follows
// construction and destruction, which makes owning the object the same as capturing.
class CountedStream final : public ScreenStream, public AudioStream {
public:
    explicit CountedStream(Alive& alive)
        : m_alive(alive)
    {
        ++m_alive.streams;
    }
    ~CountedStream() override { --m_alive.streams; }

private:
    Alive& m_alive;
};

class FakeScreens final : public ScreenStreams {
public:
    explicit FakeScreens(Alive& alive)
        : m_alive(alive)
    {}
    std::unique_ptr<ScreenStream> start(const ScreenStreamSettings& settings, ScreenFrameHandler,
                                        StreamErrorHandler) override
    {
        // Noted before the refusal is thrown, so an empty started means that the screen was never
        // even asked.
        started = settings;
        if (refusal)
            throw Error(*refusal);
        return std::make_unique<CountedStream>(m_alive);
    }
    std::optional<QString> refusal;
    std::optional<ScreenStreamSettings> started;

private:
    Alive& m_alive;
};

class FakeAudio final : public AudioCapture {
public:
    explicit FakeAudio(Alive& alive)
        : m_alive(alive)
    {}
    std::unique_ptr<AudioStream> startSystemAudio(AudioSampleHandler,
                                                  std::function<void(const QString&)>) override
    {
        return std::make_unique<CountedStream>(m_alive);
    }
    std::unique_ptr<AudioStream> startMicrophone(const QString& uniqueID, AudioSampleHandler,
                                                 std::function<void(const QString&)>) override
    {
        microphone = uniqueID;
        return std::make_unique<CountedStream>(m_alive);
    }
    QList<MicrophoneDevice> microphones() override { return devices; }

    // Empty unless a test fills it, which stands for a machine without a microphone.
    QList<MicrophoneDevice> devices;
    // Empty until a microphone is started; an empty string inside it means that the default device
    // was asked for.
    std::optional<QString> microphone;

private:
    Alive& m_alive;
};

class StreamSetup : public ::testing::Test {
protected:
    // The default token can never be stopped, so tests that do not care about cancelling leave it
    // out. Exceptions from openStream pass through to the test.
    std::unique_ptr<RecordingStream> open(const RecordingOptions& options, std::stop_token stop = {})
    {
        RecordingTarget target{.window = WindowId(42), .configuration = {.width = 320, .height = 200}};
        configureStream(target.configuration, options);
        RecordingSession session;
        session.url = QUrl::fromLocalFile(folder.file("ABC.mp4"));
        return openStream(
            target, session, options, RecordingSources{.screen = screens, .audio = audio},
            [](const QString&) {}, stop);
    }

    test::TemporaryFolder folder;
    // Declared before the two fakes because they keep a reference to it, and members are built in
    // this order and destroyed in reverse.
    Alive alive;
    FakeScreens screens{alive};
    FakeAudio audio{alive};
};

TEST_F(StreamSetup, theChosenMicrophoneIsUsedWhileItIsThereElseTheDefaultOne)
{
    audio.devices = {{.uniqueID = "usb-mic", .localizedName = "USB"},
                     {.uniqueID = "built-in", .localizedName = "In"}};
    // An identifier among the devices is used as it is. One that is missing, such as "unplugged",
    // becomes the empty identifier of the default microphone instead of an error.
    struct Case {
        const char* chosen;
        const char* used;
    };
    for (const Case c : {Case{"built-in", "built-in"}, Case{"unplugged", ""}, Case{"", ""}}) {
        SCOPED_TRACE(c.chosen);
        // The stream is destroyed at the end of each round, taking its captures with it; otherwise
        // the second round would count four instead of two.
        auto stream = open({.cursor = true, .microphone = true, .microphoneID = c.chosen});
        EXPECT_EQ(audio.microphone, QString(c.used));
        // Screen, microphone; no system audio asked for.
        EXPECT_EQ(alive.streams, 2);
        ASSERT_TRUE(screens.started);
        EXPECT_EQ(screens.started->window, WindowId(42));
        EXPECT_TRUE(screens.started->showsCursor);
        // One thirtieth of a second in whole nanoseconds, with the remaining third cut off.
        EXPECT_EQ(screens.started->minimumFrameInterval, std::chrono::nanoseconds(33'333'333));
    }
}

TEST_F(StreamSetup, withoutAnyMicrophoneTheRecordingCannotStart)
{
    try {
        // The device list is empty here. System audio is asked for as well, so the test also shows
        // that a missing microphone leaves no other capture running.
        open({.systemAudio = true, .microphone = true});
        FAIL() << "started without a microphone";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), QString(kNoMicrophoneMessage));
    }
    EXPECT_EQ(alive.streams, 0);
    // The microphone is looked for before the screen is asked, so this failure never reaches the
    // screen capture.
    EXPECT_FALSE(screens.started);
}

TEST_F(StreamSetup, aRefusedScreenCaptureFailsWithItsReasonAndStopsTheSound)
{
    screens.refusal = QStringLiteral("The display went away.");
    try {
        open({.systemAudio = true});
        FAIL() << "started without a screen";
    } catch (const Error& error) {
        // The reason given by the screen source reaches the caller word for word, without being
        // wrapped in another message.
        EXPECT_EQ(error.message(), "The display went away.");
    }
    EXPECT_EQ(alive.streams, 0);
}

TEST_F(StreamSetup, aCancelledStartStartsNothing)
{
    std::stop_source stop;
    // Requested before the call, so the very first look at the token already finds it stopped;
    // neither a capture nor the movie file may exist afterwards.
    stop.request_stop();
    EXPECT_THROW(open({.systemAudio = true}, stop.get_token()), CancelledError);
    EXPECT_EQ(alive.streams, 0);
    EXPECT_FALSE(QFile::exists(folder.file("ABC.mp4")));
}

TEST(StreamConfigurationSettings, theDefaultMicrophoneHasNoDeviceId)
{
    StreamConfiguration configuration{.width = 1920, .height = 1080};
    configureStream(configuration, {.systemAudio = true, .microphone = true});
    // Without a chosen identifier the field stays empty rather than holding an empty string.
    EXPECT_FALSE(configuration.microphoneCaptureDeviceID);
    EXPECT_TRUE(configuration.capturesAudio && configuration.captureMicrophone);
    // Applied to the same configuration again: the two sound flags set by the first call must be
    // cleared, while the size, which is no part of the options, stays as it was.
    configureStream(configuration, {.microphoneID = "usb-mic"});
    EXPECT_EQ(configuration.microphoneCaptureDeviceID, QString("usb-mic"));
    EXPECT_FALSE(configuration.capturesAudio || configuration.captureMicrophone);
    EXPECT_EQ(configuration.width, 1920);
}

} // namespace
