#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <chrono>
#include <memory>
#include <span>

namespace tessary {

// What a live recording's movie holds: one H.264 track and up to two AAC tracks.
struct MovieEncoderSettings {
    QString path;
    // The encoded frame size; frames of another size are scaled to it.
    QSize size;
    // Average video bit rate, bits per second.
    qint64 videoBitRate = 0;
    int framesPerSecond = 30;
    // Audio tracks in the movie's order; all take 48 kHz interleaved stereo float samples.
    int audioTracks = 0;
};

// A video frame already converted into what the encoder takes, made by MovieEncoder::convertVideo.
class ConvertedFrame {
public:
    virtual ~ConvertedFrame() = default;
};

// Encodes the samples of one recording into a fragmented MPEG-4 file, so that a movie cut short by a
// crash keeps everything up to its last whole fragment. One thread at a time, except that convertVideo may
// run on another one beside the rest; times are counted from the movie's start. Every failure throws an
// Error whose message says what went wrong.
class MovieEncoder {
public:
    static constexpr int kSampleRate = 48000;
    static constexpr int kChannels = 2;

    virtual ~MovieEncoder() = default;

    // The frame scaled to the movie's size and converted for the encoder, holding nothing of the image.
    // Safe beside the other calls, one call at a time; once the movie is finished or cancelled it throws.
    virtual std::unique_ptr<ConvertedFrame> convertVideo(const QImage& frame) = 0;
    // Frames must come with increasing times.
    virtual void appendVideo(std::unique_ptr<ConvertedFrame> frame, std::chrono::nanoseconds time) = 0;
    // The last frame given once more at time; nothing when there was none or time is not later.
    virtual void repeatLastFrame(std::chrono::nanoseconds time) = 0;
    // samples are interleaved stereo; a track's buffers follow each other without gaps, the first one
    // starting at firstSample (48 kHz samples from the movie's start).
    virtual void appendAudio(int track, std::span<const float> samples, qint64 firstSample) = 0;
    // Completes the file; the video track ends at end and audio past it is cut.
    virtual void finish(std::chrono::nanoseconds end) = 0;
    // Stops writing and leaves the file as it is.
    virtual void cancel() = 0;

    // The system's encoder, writing a new file at settings.path.
    static std::unique_ptr<MovieEncoder> open(const MovieEncoderSettings& settings);
};

// Writes output: the movie at input with every audio track at volume mixed into one AAC track beside its
// video, which is copied as it is. Throws an Error when either file cannot be read or written; a partly
// written output is left as it is.
void mixMovieAudio(const QString& input, const QString& output, float volume);

} // namespace tessary
