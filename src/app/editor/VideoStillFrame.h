#pragma once

#include "platform/MovieEditor.h"

#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>

namespace tessary {

// What the video editor loads of a movie before editing it.
struct VideoEditorSource {
    // Seconds, as the file says; NaN when it does not.
    double duration = 0;
    // The first video track's frame after its display transform; absent without a video track.
    std::optional<QSizeF> uprightSize;
};

namespace VideoStillFrame {

// The largest still frame made, per side.
inline constexpr int kLimit = 1920;

// Reads the movie's length and upright frame size. Throws VideoEditError exportFailed when the file
// cannot be read as a movie.
VideoEditorSource inspect(const QString& path, const MovieEditor& editor);

// The movie's picture at that time, turned upright, scaled down to fit kLimit × kLimit keeping its
// proportions. Throws VideoEditError exportFailed when no picture can be decoded there.
QImage at(const QString& path, double seconds, const MovieEditor& editor);

} // namespace VideoStillFrame

} // namespace tessary
