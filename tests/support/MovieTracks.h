#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QString>
#include <vector>

// A recorded movie's tracks as the FFmpeg libraries read them, its pictures and sound decoded, and the pitch
// of its sound.
namespace tessary::test::movies {

struct ProbedStream {
    // "video" or "audio".
    QByteArray kind;
    // FFmpeg's codec name: "h264", "aac".
    QByteArray codec;
    int width = 0;
    int height = 0;
    int sampleRate = 0;
    int channels = 0;
    // Packets in the file, and the track's length in seconds.
    int packets = 0;
    double seconds = 0;
};

// Throws std::runtime_error when the file cannot be read as an MPEG-4 movie.
std::vector<ProbedStream> probeStreams(const QString& path);

// The audio track's samples decoded, its channels averaged into one, at its own rate.
std::vector<float> decodedSound(const QString& path, int audioTrack = 0);

// The video track's frame nearest to seconds, as decoded.
QImage decodedFrame(const QString& path, double seconds);

// The audio track decoded as a player hears it: the time of its first sample, in seconds on the movie's
// timeline, and its samples with the channels averaged into one.
struct TimedSound {
    double start = 0;
    int rate = 0;
    std::vector<float> samples;
};
TimedSound timedSound(const QString& path, int audioTrack = 0);

// One decoded picture's time on the movie's timeline and the mean brightness (luma, 0 to 255) of an area.
struct AreaBrightness {
    double seconds = 0;
    double brightness = 0;
};
std::vector<AreaBrightness> areaBrightness(const QString& path, QRect area);

// How many of the video track's pictures differ from the one before them (the first counts): a screen that
// did not change between two grabs gives a repeated picture, which costs the encoder next to nothing.
int distinctPictures(const QString& path);

// The strength of frequency in samples (at rate), by Goertzel's algorithm over the whole span, as the
// amplitude of a sine wave that would give it.
double toneAmplitude(const std::vector<float>& samples, int rate, double frequency);
// The frequency between 50 Hz and 4 kHz, in steps of 5 Hz, that is strongest.
double dominantFrequency(const std::vector<float>& samples, int rate);

} // namespace tessary::test::movies
