#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QSize>
#include <QString>

// Measures movies the tests made or exported, by decoding them with the FFmpeg libraries.
namespace tessary::test::movies {

struct ProbedMovie {
    double duration = 0;
    // Stored size of the first video track.
    QSize videoSize;
    // Average frame rate of the first video track.
    double frameRate = 0;
    int videoFrames = 0;
    int audioTracks = 0;
};
// Throws std::runtime_error when the file is no movie.
ProbedMovie probe(const QString& path);

// The root-mean-square level of an audio track in windows of that many seconds from the start.
QList<double> audioLevels(const QString& path, int track, double window);

struct FrameSample {
    double time = 0;
    QColor colour;
};
// Every decoded frame of the first video track, with the colour at a point given as a fraction of the
// frame's width and height.
QList<FrameSample> frameSamples(const QString& path, QPointF relativePoint);

} // namespace tessary::test::movies
