#pragma once

#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QTransform>
#include <limits>
#include <optional>

namespace tessary {

// What a movie file says about itself, read without judging it.
struct MovieSummary {
    struct VideoTrack {
        // The stored frame size, before the display transform.
        QSizeF naturalSize;
        // How a stored frame is turned for display (rotation, flip), in image coordinates with y
        // downwards; no translation.
        QTransform transform;
    };

    // Length in seconds; NaN when the file does not say.
    double duration = std::numeric_limits<double>::quiet_NaN();
    // A decoder opened on the first video track and gave a whole frame.
    bool playable = false;
    // The first video track in the file's order, when there is one and its matrix turns or flips its
    // pictures by quarter turns (see transform); none is decoded otherwise.
    std::optional<VideoTrack> video;
    qint64 audioTracks = 0;
    // The first frame as displayed (transform applied), scaled down to fit the asked limit keeping its
    // proportions, never up; null when no frame could be decoded.
    QImage firstFrame;
};

// Reads MPEG-4 and QuickTime movies. Safe to call from any thread; keeps no state between calls.
class MovieReader {
public:
    virtual ~MovieReader() = default;

    // A file that cannot be opened as a movie gives the empty summary (no duration, not playable).
    virtual MovieSummary read(const QString& path, QSize frameLimit) const = 0;
};

} // namespace tessary
