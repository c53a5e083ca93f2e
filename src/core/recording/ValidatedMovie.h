#pragma once

#include <QByteArray>
#include <QString>

namespace tessary {

class MovieReader;

// What validation learned about a movie that the library can keep.
struct ValidatedMovie {
    // Seconds, finite and above 0.
    double duration = 0;
    // The first video track as displayed, whole pixels, at least 1 each and within ImageCodec's size caps.
    qint64 width = 0;
    qint64 height = 0;
    qint64 audioTracks = 0;
    // PNG of the first frame, upright, at most kPosterLimit on each side.
    QByteArray poster;

    static constexpr int kPosterLimit = 640;
};

// Opens the movie and measures it. Throws RecordingStorageError invalidMovie for a file that is not a
// usable movie (no length, no video track, no decodable first frame, an empty displayed size), or
// ImageCodecError encodingFailed when the poster cannot be encoded. Writes nothing.
ValidatedMovie validateMovie(const QString& path, const MovieReader& reader);

} // namespace tessary
