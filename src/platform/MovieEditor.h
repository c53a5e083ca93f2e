#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QTransform>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>

namespace tessary {

// Times of an edit plan are whole ticks of 1/kMovieTimescale s.
inline constexpr qint64 kMovieTimescale = 60000;

// What an edit needs to know about its source movie.
struct MovieSource {
    struct Video {
        // The stored frame size, before the display transform.
        QSizeF naturalSize;
        // How a stored frame is turned for display (rotation, flip), image coordinates, y downwards.
        QTransform transform;
        // Frames per second as the track declares it; 0 when it does not.
        double nominalFrameRate = 0;
    };
    // A stretch of a track's timeline that holds media, in ticks.
    struct Range {
        qint64 start = 0;
        qint64 length = 0;
    };
    struct AudioTrack {
        // Empty for a track without media.
        QList<Range> segments;
    };

    // Seconds; NaN when the file does not say.
    double duration = std::numeric_limits<double>::quiet_NaN();
    // The first video track.
    std::optional<Video> video;
    // Every audio track, in the file's order.
    QList<AudioTrack> audio;
};

// A finished edit: which source ranges go where on the output timeline and how frames are drawn.
struct MovieEditPlan {
    // Source media from sourceStart for length is shown at `at` of the output; ticks.
    struct Placement {
        qint64 sourceStart = 0;
        qint64 length = 0;
        qint64 at = 0;

        friend bool operator==(const Placement&, const Placement&) = default;
    };

    // From the source's first video track.
    QList<Placement> video;
    // One list per source audio track in the source's order; output time not covered stays silent.
    QList<QList<Placement>> audio;
    // Output length in ticks: the video's.
    qint64 length = 0;
    // The source's display transform; the frame is turned upright with it.
    QTransform transform;
    // In the upright frame (origin at its top-left corner): the part shown, whole pixels, even size.
    QRect crop;
    // Output frame duration in ticks.
    qint64 frameDuration = 0;
};

// A plan that could not be carried out: the source cannot be decoded, an encoder refused, a write
// failed. The text is the library's, for diagnosis only.
class MovieEditFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One frame of a plan as the preview shows it.
struct PlannedFrame {
    // Output time in ticks.
    qint64 time = 0;
    // Upright and cropped, render size.
    QImage image;
};

// Decodes a plan without encoding it, video and audio in output order. Not thread-safe: one reader
// per thread. Audio comes as interleaved signed 16-bit samples at audioFormat's rate and channels,
// the source tracks mixed.
class PlannedMovieReader {
public:
    struct AudioFormat {
        int sampleRate = 0;
        int channels = 0;
    };
    virtual ~PlannedMovieReader() = default;
    // No audio track: sample rate 0.
    virtual AudioFormat audioFormat() const = 0;
    // The next frame; nullopt at the end. Throws MovieEditFailure.
    virtual std::optional<PlannedFrame> nextFrame() = 0;
    // Audio up to output time `until` (ticks) not yet handed out. Throws MovieEditFailure.
    virtual QByteArray audioUntil(qint64 until) = 0;
};

// Carries out edit plans with the system's media libraries. Safe to call from any thread; keeps no state.
class MovieEditor {
public:
    virtual ~MovieEditor() = default;

    // Throws MovieEditFailure when the file cannot be opened as a movie.
    virtual MovieSource inspect(const QString& path) const = 0;
    // Writes the planned movie as MPEG-4 (H.264, AAC) with its index at the front. A stop request ends
    // it with CancelledError at the next frame or read; a partial file may stay at destination.
    // Throws MovieEditFailure otherwise.
    virtual void exportMovie(const QString& source, const MovieEditPlan& plan, const QString& destination,
                             std::stop_token stop) const = 0;
    // A reader positioned at output time 0.
    virtual std::unique_ptr<PlannedMovieReader> openPlan(const QString& source,
                                                         const MovieEditPlan& plan) const = 0;
};

} // namespace tessary
