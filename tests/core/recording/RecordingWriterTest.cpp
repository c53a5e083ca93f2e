/*
 * Runs a RecordingWriter against an encoder that logs its calls, to pin down how samples are
 * timed, queued, dropped and reported. The test thread appends frames and sound, the writer's
 * thread hands them to the encoder, and the two meet in one State guarded by a mutex. Closing the
 * gate in State stalls the writer's thread, which makes a full queue reproducible; it has to be
 * open again before finish(), which waits for the queued frames. Failures return through a
 * callback into a list with its own mutex. The last test feeds stamped buffers to an AudioTimeline
 * without any writer.
 */
#include "core/recording/RecordingWriter.h"

#include "core/recording/AudioTimeline.h"
#include "core/recording/RecordingStorageError.h"
#include "platform/common/Error.h"

#include <QColor>
#include <QImage>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <vector>

using namespace tessary;
using namespace std::chrono_literals;
using Nanoseconds = std::chrono::nanoseconds;

namespace {

// Records what reaches the encoder; a closed gate holds the writer's thread inside appendVideo, as a slow
// encoder would.
class RecordingEncoder final : public MovieEncoder {
public:
    // Shared between the test and the encoder, because the writer owns the encoder and the test
    // still needs the log afterwards. While samples may be in flight the fields are touched under
    // the mutex; the tests read the logs once finish() has returned or thrown.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool gateOpen = true;
        std::vector<std::pair<QRgb, Nanoseconds>> frames;
        // Track, first sample given, sample count.
        std::vector<std::tuple<int, qint64, qint64>> audio;
        // Stays empty until finish() is called, which is how a test tells an abandoned movie from
        // a completed one.
        std::optional<Nanoseconds> finishedAt;
        bool cancelled = false;
        std::optional<QString> failVideoWith;
        std::optional<QString> failConversionWith;
        // Counted on entry, before the gate, so a frame that is being held is included here but is
        // not yet in frames.
        int framesEntered = 0;

        void openGate()
        {
            std::lock_guard lock(mutex);
            gateOpen = true;
            // One condition variable serves both the encoder waiting for the gate and the test
            // waiting for a frame count, so everyone is woken and rechecks their own condition.
            changed.notify_all();
        }
        // There is no time limit: the call returns only once that many frames have really been
        // handed over, so count must not exceed what was queued.
        void waitForFramesEntered(int count)
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return framesEntered >= count; });
        }
    };

    explicit RecordingEncoder(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {}

    struct Converted final : ConvertedFrame {
        explicit Converted(QRgb pixel)
            : pixel(pixel)
        {}
        // One pixel stands for the whole picture, which is enough because the test frames are
        // filled with a single colour.
        QRgb pixel;
    };

    std::unique_ptr<ConvertedFrame> convertVideo(const QImage& frame) override
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->failConversionWith)
            throw Error(*m_state->failConversionWith);
        return std::make_unique<Converted>(frame.pixel(0, 0));
    }
    void appendVideo(std::unique_ptr<ConvertedFrame> frame, Nanoseconds time) override
    {
        std::unique_lock lock(m_state->mutex);
        ++m_state->framesEntered;
        m_state->changed.notify_all();
        // The wait releases the mutex, so the test can still lock State and change the gate while
        // the encoder is being held.
        m_state->changed.wait(lock, [&] { return m_state->gateOpen; });
        // Checked after the gate, and before the frame is logged: a failing frame counts as
        // entered but leaves no entry in frames.
        if (m_state->failVideoWith)
            throw Error(*m_state->failVideoWith);
        m_state->frames.emplace_back(dynamic_cast<const Converted&>(*frame).pixel, time);
    }
    // Logged as an ordinary entry with the previous colour, so a finished movie shows one frame
    // more than the test appended.
    void repeatLastFrame(Nanoseconds time) override
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->frames.empty())
            m_state->frames.emplace_back(m_state->frames.back().first, time);
    }
    void appendAudio(int track, std::span<const float> samples, qint64 firstSample) override
    {
        std::lock_guard lock(m_state->mutex);
        // The span holds interleaved floats, so its size is divided by the channels: the 960
        // floats of sound() are logged as 480 samples.
        m_state->audio.emplace_back(track, firstSample, qint64(samples.size()) / kChannels);
    }
    void finish(Nanoseconds end) override
    {
        std::lock_guard lock(m_state->mutex);
        m_state->finishedAt = end;
    }
    void cancel() override
    {
        std::lock_guard lock(m_state->mutex);
        m_state->cancelled = true;
    }

private:
    std::shared_ptr<State> m_state;
};

QImage frame(QColor colour)
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// 10 ms of stereo sound.
std::vector<float> sound()
{
    // 480 samples in 10 ms means 48,000 a second, the rate behind every sample position expected
    // below.
    return std::vector<float>(480 * 2, 0.25f);
}

// Owns what the writer's callback reaches through this, so a writer must be destroyed before the
// fixture is; the tests keep it as a local variable for that.
class WriterRules : public ::testing::Test {
protected:
    // The encoder takes whatever state points to at this moment. A test that wants a fresh log
    // replaces state first and makes the writer afterwards.
    std::unique_ptr<RecordingWriter> makeWriter(bool systemAudio, bool microphone)
    {
        auto writer = std::make_unique<RecordingWriter>(std::make_unique<RecordingEncoder>(state),
                                                        RecordingWriter::Options{.size = QSize(4, 4),
                                                                                 .systemAudio = systemAudio,
                                                                                 .microphone = microphone});
        writer->setOnFailure([this](const QString& message) {
            // An encoder error arises on the writer's thread while a full queue is noticed during
            // the test's own call, so the list needs a lock on both the writing and the reading
            // side.
            std::lock_guard lock(failuresMutex);
            failures.append(message);
        });
        return writer;
    }
    QStringList reported()
    {
        std::lock_guard lock(failuresMutex);
        return failures;
    }

    std::shared_ptr<RecordingEncoder::State> state = std::make_shared<RecordingEncoder::State>();
    std::mutex failuresMutex;
    QStringList failures;
};

TEST(RecordingWriterSettings, bitRateIsFivePerPixelAndEachKindOfAudioHasATrack)
{
    const MovieEncoderSettings settings = RecordingWriter::encoderSettings(
        "/tmp/x.mp4", {.size = QSize(1920, 1080), .systemAudio = true, .microphone = true});
    // 1920 × 1080 is 2,073,600 pixels, and five bits for each gives 10,368,000.
    EXPECT_EQ(settings.videoBitRate, 10'368'000);
    EXPECT_EQ(settings.framesPerSecond, 30);
    EXPECT_EQ(settings.audioTracks, 2);
    EXPECT_EQ(
        RecordingWriter::encoderSettings("/tmp/x.mp4", {.size = QSize(2, 2), .microphone = true}).audioTracks,
        1);
}

TEST_F(WriterRules, theFirstFrameStartsTheTimelineAndEarlierAudioIsDroppedSilently)
{
    auto writer = makeWriter(true, true);
    writer->appendAudio(RecordingWriter::AudioSource::system, sound(), 1s);
    writer->appendVideoFrame(frame(Qt::red), 2s);
    // Stamped before the first frame although it arrives after it.
    writer->appendAudio(RecordingWriter::AudioSource::microphone, sound(), 2s - 1ms);
    // The red frame at 2 s became zero, so this buffer lies at 100 ms, and the blue frame at 2.2 s
    // lies at 200 ms.
    writer->appendAudio(RecordingWriter::AudioSource::system, sound(), 2s + 100ms);
    writer->appendVideoFrame(frame(Qt::blue), 2s + 200ms);
    const RecordingWriter::Written written = writer->finish(2s + 300ms);

    // The result tells which sources have sound in the movie, not which were asked for: the
    // microphone was on, but its single buffer came too early.
    EXPECT_EQ(written, (RecordingWriter::Written{.systemAudio = true, .microphone = false}));
    EXPECT_TRUE(reported().isEmpty());
    // System audio is the first track; its buffer lands 100 ms (4,800 samples) into the movie.
    ASSERT_EQ(state->audio.size(), 1u);
    EXPECT_EQ(state->audio[0], std::make_tuple(0, qint64(4800), qint64(480)));
    // Red, blue, and blue once more at the stop, repeated by finish().
    ASSERT_EQ(state->frames.size(), 3u);
    EXPECT_EQ(state->frames[0], std::make_pair(QColor(Qt::red).rgb(), Nanoseconds(0)));
    EXPECT_EQ(state->frames[1], std::make_pair(QColor(Qt::blue).rgb(), Nanoseconds(200ms)));
}

// The repeat goes to the later of the stop and one frame after the last frame, and the movie ends
// a frame after that. A stop at 3 s repeats at 3 s; a stop at 500 ms, before the last frame at 1
// s, repeats at 1 s plus one frame.
TEST_F(WriterRules, theLastFrameLastsUntilTheStopAndTheMovieEndsOneFrameLater)
{
    const Nanoseconds frameLength = RecordingWriter::kFrameDuration;
    struct Case {
        const char* name;
        Nanoseconds stop;
        Nanoseconds repeatedAt;
    };
    // The last frame is at 1 s after a first one at 0.
    const Case cases[] = {
        {"stop before the last frame", 500ms, 1s + frameLength},
        {"stop within a frame of it", 1s + 10ms, 1s + frameLength},
        {"stop later", 3s, 3s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state = std::make_shared<RecordingEncoder::State>();
        auto writer = makeWriter(false, false);
        // Starting at 10 s rather than at zero shows that times are measured from the first frame
        // and not taken from the stamps.
        writer->appendVideoFrame(frame(Qt::red), 10s);
        writer->appendVideoFrame(frame(Qt::green), 11s);
        writer->finish(10s + c.stop);
        ASSERT_EQ(state->frames.size(), 3u);
        EXPECT_EQ(state->frames[2], std::make_pair(QColor(Qt::green).rgb(), c.repeatedAt));
        EXPECT_EQ(state->finishedAt, c.repeatedAt + frameLength);
    }
}

TEST_F(WriterRules, finishingWithoutAFrameAbandonsTheMovieAndASecondFinishFails)
{
    {
        auto writer = makeWriter(true, false);
        // Sound alone does not start the timeline, so finish() finds nothing to write and has to
        // cancel the encoder instead of finishing it.
        writer->appendAudio(RecordingWriter::AudioSource::system, sound(), 1s);
        try {
            writer->finish(2s);
            FAIL() << "finished a movie without frames";
        } catch (const RecordingStorageError& error) {
            EXPECT_EQ(error.code(), RecordingStorageError::Code::invalidMovie);
        }
        EXPECT_TRUE(state->cancelled);
        EXPECT_FALSE(state->finishedAt);
    }

    state = std::make_shared<RecordingEncoder::State>();
    auto writer = makeWriter(true, false);
    writer->appendVideoFrame(frame(Qt::red), 1s);
    // System audio was switched on but gave no buffer, so the result names no source.
    EXPECT_EQ(writer->finish(2s), RecordingWriter::Written{});
    EXPECT_THROW(writer->finish(3s), RecordingStorageError);
    // Samples after the finish go nowhere.
    writer->appendVideoFrame(frame(Qt::blue), 4s);
    EXPECT_EQ(state->finishedAt, Nanoseconds(1s + RecordingWriter::kFrameDuration));
    // The red frame and its repeat at the stop; the blue frame sent after the finish is not among
    // them.
    EXPECT_EQ(state->frames.size(), 2u);
}

TEST_F(WriterRules, theRecordingStopsOnlyAfter151FramesInARowFindTheQueueFull)
{
    auto writer = makeWriter(false, false);
    {
        std::lock_guard lock(state->mutex);
        state->gateOpen = false;
    }
    Nanoseconds time = 1s;
    const auto next = [&] {
        time += 1ms;
        writer->appendVideoFrame(frame(Qt::red), time);
    };
    // One frame held by the encoder, then the queue fills.
    next();
    // Until the writer's thread has taken the first frame, that frame may still fill a place in
    // the queue, and the loop below would drop one more than the test counts on.
    state->waitForFramesEntered(1);
    for (std::size_t i = 0; i < RecordingWriter::kFrameQueueDepth; ++i)
        next();
    // 150 drops in a row are tolerated without a word; the 151st, sent just after the check, is
    // reported.
    for (int i = 0; i < 150; ++i)
        next();
    EXPECT_TRUE(reported().isEmpty());
    next();
    EXPECT_EQ(reported(), QStringList{RecordingWriter::encoderBehindMessage()});
    next();
    EXPECT_EQ(reported().size(), 2) << "every further drop reports again";

    // The encoder catches up and the next frame gets through: the count starts over.
    state->openGate();
    // Once the last of them has entered the encoder the queue has room again, so the next frame is
    // certain to be accepted.
    state->waitForFramesEntered(1 + int(RecordingWriter::kFrameQueueDepth));
    next();
    EXPECT_EQ(writer->droppedFrames(), 0);
    EXPECT_EQ(reported().size(), 2);
    writer->finish(10s);
}

TEST_F(WriterRules, anAppendedFrameBetweenDropsStartsTheCountAgain)
{
    auto writer = makeWriter(false, false);
    {
        std::lock_guard lock(state->mutex);
        state->gateOpen = false;
    }
    Nanoseconds time = 1s;
    const auto next = [&] {
        time += 1ms;
        writer->appendVideoFrame(frame(Qt::red), time);
    };
    next();
    state->waitForFramesEntered(1);
    for (std::size_t i = 0; i < RecordingWriter::kFrameQueueDepth; ++i)
        next();
    for (int i = 0; i < 100; ++i)
        next();
    EXPECT_EQ(writer->droppedFrames(), 100);
    // Let exactly one queued frame through, then hold the encoder again.
    {
        std::lock_guard lock(state->mutex);
        state->gateOpen = true;
        state->changed.notify_all();
    }
    // The second frame entering the encoder means that it has left the queue, which frees a place
    // for the frame sent below.
    state->waitForFramesEntered(2);
    {
        std::lock_guard lock(state->mutex);
        state->gateOpen = false;
    }
    next();
    EXPECT_EQ(writer->droppedFrames(), 0);
    // Together with the 100 drops before, this makes 240, well over the limit of 150; silence
    // therefore proves that the accepted frame reset the count.
    for (int i = 0; i < 140; ++i)
        next();
    EXPECT_TRUE(reported().isEmpty());
    // finish() waits for the frames still queued, so with the gate closed it would never return.
    state->openGate();
    writer->finish(10s);
}

TEST_F(WriterRules, audioThatFindsTheQueueFullFailsAtOnce)
{
    auto writer = makeWriter(true, false);
    {
        std::lock_guard lock(state->mutex);
        state->gateOpen = false;
    }
    writer->appendVideoFrame(frame(Qt::red), 1s);
    // With the writer's thread held in this frame nothing takes sound out of its queue, so exactly
    // kAudioQueueDepth buffers fit.
    state->waitForFramesEntered(1);
    for (std::size_t i = 0; i < RecordingWriter::kAudioQueueDepth; ++i)
        writer->appendAudio(RecordingWriter::AudioSource::system, sound(), 1s + i * 10ms);
    EXPECT_TRUE(reported().isEmpty());
    // Sound has no allowance like the 150 frames of video: the first buffer without a place is
    // reported.
    writer->appendAudio(RecordingWriter::AudioSource::system, sound(), 3s);
    EXPECT_EQ(reported(), QStringList{RecordingWriter::audioBehindMessage()});
    state->openGate();
    // The buffers queued before the overflow are still written, so the movie does have system
    // audio.
    EXPECT_TRUE(writer->finish(4s).systemAudio);
}

TEST_F(WriterRules, anEncoderErrorReachesTheOwnerWithItsOwnMessage)
{
    auto writer = makeWriter(false, false);
    {
        std::lock_guard lock(state->mutex);
        state->failVideoWith = QStringLiteral("The disk is full.");
    }
    writer->appendVideoFrame(frame(Qt::red), 1s);
    // The error arises on the writer's thread, and finish() waits for it, so the report is there
    // when it is checked. It arrives through the callback; finish() itself does not throw here.
    writer->finish(2s);
    EXPECT_EQ(reported(), QStringList{"The disk is full."});
}

TEST_F(WriterRules, aFrameThatCannotBeConvertedIsReportedAndGivesItsPlaceInTheQueueBack)
{
    auto writer = makeWriter(false, false);
    {
        std::lock_guard lock(state->mutex);
        state->failConversionWith = QStringLiteral("Out of memory.");
    }
    // More frames than the queue has places: if a failed conversion kept its place, the last ones
    // would find the queue full and count as dropped.
    const int failing = int(RecordingWriter::kFrameQueueDepth) + 2;
    for (int i = 0; i < failing; ++i)
        writer->appendVideoFrame(frame(Qt::red), 1s + i * 40ms);
    // Checked without waiting, so conversion and its report have to happen inside
    // appendVideoFrame, on the caller's thread.
    EXPECT_EQ(reported().size(), failing);
    EXPECT_EQ(reported().front(), "Out of memory.");
    EXPECT_EQ(writer->droppedFrames(), 0)
        << "a frame that failed is not a frame the encoder was too slow for";
    {
        std::lock_guard lock(state->mutex);
        state->failConversionWith.reset();
    }
    writer->appendVideoFrame(frame(Qt::blue), 2s);
    writer->finish(3s);
    std::lock_guard lock(state->mutex);
    ASSERT_FALSE(state->frames.empty());
    EXPECT_EQ(state->frames.front().first, QColor(Qt::blue).rgb());
    // The blue frame is stamped 2 s yet lands at 1 s, because the first frame at 1 s started the
    // timeline even though its conversion failed.
    EXPECT_EQ(state->frames.front().second, Nanoseconds(1s));
}

TEST(AudioTimelineRules, buffersFollowEachOtherThroughJitterAndFollowTheClockAcrossGaps)
{
    struct Step {
        Nanoseconds stamp;
        qint64 frames;
        AudioTimeline::Placement expected;
    };
    // 480-sample buffers (10 ms).
    const Step steps[] = {
        // The first buffer sits where it was stamped.
        {100ms, 480, {.position = 4800}},
        // A few milliseconds early or late: continues exactly where the track ends.
        {110ms + 3ms, 480, {.position = 5280}},
        {120ms - 4ms, 480, {.position = 5760}},
        // A pause of the source: silence until the new stamp.
        {500ms, 480, {.position = 24000, .silence = 24000 - 6240}},
        // The stamps went back 100 ms: what the track already has is skipped.
        {410ms, 480 * 12, {.position = 24480, .skip = 24480 - 19680}},
    };
    // One timeline runs through all steps, so their order matters: each expectation builds on the
    // end left by the step before. The first three buffers end at 5280, 5760 and 6240.
    AudioTimeline timeline;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.stamp.count());
        const AudioTimeline::Placement placement = timeline.place(step.stamp, step.frames);
        EXPECT_EQ(placement.position, step.expected.position);
        EXPECT_EQ(placement.silence, step.expected.silence);
        EXPECT_EQ(placement.skip, step.expected.skip);
    }
    // The last buffer has 5760 samples, of which 4800 are skipped, so 960 are added to 24480 and
    // the track ends at 25440.
    EXPECT_EQ(timeline.end(), 24480 + 480 * 12 - (24480 - 19680));
}

} // namespace
