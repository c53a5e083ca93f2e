#pragma once

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QSize>
#include <QString>
#include <QTransform>
#include <optional>
#include <utility>

// Short MPEG-4 movies made with the FFmpeg libraries (H.264 through libx264, AAC), shaped like the
// recording writer's: fragmented at every key frame, so a movie cut short keeps its whole fragments.
namespace tessary::test::movies {

struct MovieSpec {
    QSize size{320, 240};
    double seconds = 1;
    int framesPerSecond = 10;
    // Frames per fragment (the key-frame interval).
    int keyframeInterval = 5;
    bool video = true;
    int audioTracks = 0;
    // The track's display transform (rotation or flip, image coordinates), when not upright.
    std::optional<QTransform> transform{};
    // A plain movie has one index written at its end instead.
    bool fragmented = true;
    // Seconds during which the audio plays its tone; empty = all of it. Silence elsewhere.
    QList<std::pair<double, double>> toneSpans{};
    // How long the audio tracks last, when shorter than the movie.
    std::optional<double> audioSeconds{};
    // Seconds during which the field is green instead of blue.
    QList<std::pair<double, double>> greenSpans{};
};

// Every frame is blue with its top-left quarter red, so an upright picture can be told from a turned one.
inline const QColor kCornerColor = QColor(255, 0, 0);
inline const QColor kFieldColor = QColor(0, 0, 255);
inline const QColor kMarkedFieldColor = QColor(0, 255, 0);

// Throws std::runtime_error when the libraries refuse.
void writeMovie(const QString& path, const MovieSpec& spec);

// One top-level box of an MPEG-4 file.
struct Box {
    QByteArray type;
    qint64 offset = 0;
    qint64 size = 0;
};
QList<Box> topLevelBoxes(const QString& path);
// The offset of the first top-level box of that type; throws std::runtime_error when there is none.
qint64 boxOffset(const QString& path, const QByteArray& type);
// Cuts the file to its first size bytes, as a process killed while writing leaves it.
void truncateFile(const QString& path, qint64 size);

} // namespace tessary::test::movies
