#include "core/recording/RecordingStream.h"
#include "core/recording/RecordingWriter.h"
#include "platform/common/Error.h"
#include "support/MovieFixtures.h"
#include "support/MovieTracks.h"
#include "support/TemporaryFolder.h"

#include <QFile>
#include <QPainter>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>

using namespace tessary;
using namespace tessary::test::movies;
using namespace std::chrono_literals;
using Nanoseconds = std::chrono::nanoseconds;

namespace {

constexpr double kAmplitude = 0.3;

// Interleaved stereo samples of a sine wave, starting at sample first of an endless tone.
std::vector<float> tone(double frequency, qint64 first, qint64 count)
{
    std::vector<float> samples;
    samples.reserve(std::size_t(count) * 2);
    for (qint64 i = first; i < first + count; ++i) {
        const auto value = float(kAmplitude * std::sin(2 * M_PI * frequency * double(i) / 48000));
        samples.push_back(value);
        samples.push_back(value);
    }
    return samples;
}

// Twice the movie's size: left half red, right half green in the first second; all blue after.
QImage screen(bool early)
{
    QImage image(640, 480, QImage::Format_RGB32);
    if (!early) {
        image.fill(Qt::blue);
        return image;
    }
    image.fill(Qt::green);
    QPainter(&image).fillRect(0, 0, 320, 480, Qt::red);
    return image;
}

bool near(QColor actual, QColor expected)
{
    return std::abs(actual.red() - expected.red()) < 40 && std::abs(actual.green() - expected.green()) < 40 &&
           std::abs(actual.blue() - expected.blue()) < 40;
}

// Two seconds of screen at 30 frames a second with system audio at 440 Hz and the microphone at 880 Hz, the
// sound stamped with a little jitter as a capture thread stamps it, and starting before the first frame.
QString recordTwoSeconds(const QString& path)
{
    const Nanoseconds start = 50s;
    auto writer = RecordingWriter::create(
        path, RecordingWriter::Options{.size = QSize(320, 240), .systemAudio = true, .microphone = true});
    QStringList failures;
    writer->setOnFailure([&](const QString& message) { failures.append(message); });
    qint64 sample = 0;
    for (int frame = 0; frame < 60; ++frame) {
        const Nanoseconds frameTime = start + Nanoseconds(frame * 1'000'000'000LL / 30);
        // A live capture is paced by the clock; here every frame waits for room so none is dropped.
        while (!writer->videoReady())
            std::this_thread::sleep_for(1ms);
        writer->appendVideoFrame(screen(frame < 30), frameTime);
        // The sound up to the next frame, in 10 ms buffers, from 100 ms before the first frame.
        const Nanoseconds until = frameTime + RecordingWriter::kFrameDuration;
        while (start - 100ms + Nanoseconds(sample * 1'000'000'000LL / 48000) < until) {
            const Nanoseconds stamp = start - 100ms + Nanoseconds(sample * 1'000'000'000LL / 48000) +
                                      Nanoseconds((sample / 480 % 3 - 1) * 2'000'000);
            writer->appendAudio(RecordingWriter::AudioSource::system, tone(440, sample, 480), stamp);
            writer->appendAudio(RecordingWriter::AudioSource::microphone, tone(880, sample, 480), stamp);
            sample += 480;
        }
    }
    const RecordingWriter::Written written = writer->finish(start + 2s);
    EXPECT_EQ(written, (RecordingWriter::Written{.systemAudio = true, .microphone = true}));
    EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
    return path;
}

class RecordedMovie : public ::testing::Test {
protected:
    test::TemporaryFolder folder;
};

TEST_F(RecordedMovie, holdsOneH264TrackAndAnAacTrackPerSourceInFragments)
{
    const QString path = recordTwoSeconds(folder.file("ABC.mp4"));

    const std::vector<ProbedStream> streams = probeStreams(path);
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(streams[0].kind, "video");
    EXPECT_EQ(streams[0].codec, "h264");
    EXPECT_EQ(QSize(streams[0].width, streams[0].height), QSize(320, 240));
    // 60 frames and the last one again at the stop, which lasts one frame more.
    EXPECT_EQ(streams[0].packets, 61);
    EXPECT_NEAR(streams[0].seconds, 2.0 + 1.0 / 30, 0.005);
    for (int track = 1; track <= 2; ++track) {
        EXPECT_EQ(streams[track].kind, "audio");
        EXPECT_EQ(streams[track].codec, "aac");
        EXPECT_EQ(streams[track].sampleRate, 48000);
        EXPECT_EQ(streams[track].channels, 2);
        EXPECT_NEAR(streams[track].seconds, 2.0, 0.05);
    }
    EXPECT_EQ(dominantFrequency(decodedSound(path, 0), 48000), 440);
    EXPECT_EQ(dominantFrequency(decodedSound(path, 1), 48000), 880);

    // Scaled to the movie's size; the timeline starts at the first frame.
    const QImage first = decodedFrame(path, 0);
    ASSERT_EQ(first.size(), QSize(320, 240));
    EXPECT_TRUE(near(first.pixelColor(40, 120), Qt::red)) << first.pixelColor(40, 120).name().toStdString();
    EXPECT_TRUE(near(first.pixelColor(280, 120), Qt::green));
    EXPECT_TRUE(near(decodedFrame(path, 1.5).pixelColor(160, 120), Qt::blue));

    // A fragment for about every second, so a movie cut short keeps what came before.
    int fragments = 0;
    for (const Box& box : topLevelBoxes(path))
        fragments += box.type == "moof";
    EXPECT_GE(fragments, 2);
}

TEST_F(RecordedMovie, aMovieCutShortPlaysUpToItsLastWholeFragment)
{
    const QString path = recordTwoSeconds(folder.file("ABC.mp4"));
    qint64 lastData = 0;
    for (const Box& box : topLevelBoxes(path)) {
        if (box.type == "mdat")
            lastData = box.offset;
    }
    ASSERT_GT(lastData, 0);
    // What a kill leaves: no index at the end, the last fragment's samples half written.
    truncateFile(path, lastData + 1000);
    const std::vector<ProbedStream> streams = probeStreams(path);
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_GE(streams[0].seconds, 0.9);
    EXPECT_EQ(dominantFrequency(decodedSound(path, 0), 48000), 440);
}

TEST_F(RecordedMovie, theMixLeavesOneAudioTrackHoldingEverySourceAtFourFifths)
{
    const QString path = recordTwoSeconds(folder.file("ABC.mp4"));
    const int videoPackets = probeStreams(path)[0].packets;

    mixAudioTracks(path);

    const std::vector<ProbedStream> streams = probeStreams(path);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].codec, "h264");
    // The video is copied, not encoded again.
    EXPECT_EQ(streams[0].packets, videoPackets);
    EXPECT_EQ(streams[1].codec, "aac");
    EXPECT_EQ(streams[1].sampleRate, 48000);
    EXPECT_EQ(streams[1].channels, 2);
    std::vector<float> sound = decodedSound(path, 0);
    ASSERT_GT(sound.size(), 48000u);
    // Away from the encoder's start and end.
    sound = std::vector<float>(sound.begin() + 12000, sound.end() - 12000);
    EXPECT_NEAR(toneAmplitude(sound, 48000, 440), 0.8 * kAmplitude, 0.04);
    EXPECT_NEAR(toneAmplitude(sound, 48000, 880), 0.8 * kAmplitude, 0.04);
    EXPECT_FALSE(QFile::exists(mixedMoviePath(path)));
    EXPECT_EQ(mixedMoviePath(path), folder.file("ABC.mixed.mp4"));
}

TEST_F(RecordedMovie, aFailedMixLeavesTheMovieAsItWas)
{
    const QString path = folder.file("ABC.mp4");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a movie at all");
    file.close();
    EXPECT_THROW(mixAudioTracks(path), Error);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "not a movie at all");
}

} // namespace
