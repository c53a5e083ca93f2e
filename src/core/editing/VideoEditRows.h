#pragma once

#include <QString>
#include <optional>

namespace tessary {

class SqliteConnection;
struct ValidatedMovie;
struct VideoEditManifest;

// Makes the exported movie of a journaled video edit its capture's active revision, inside the
// caller's write transaction. True when the revision is active (now, or from an earlier commit of the
// same journal); false, writing nothing, when the capture is gone, trashed, no video or no longer on
// the journal's base revision. Throws the database's errors.
bool insertEditedVideoRevision(SqliteConnection& connection, const VideoEditManifest& manifest,
                               const ValidatedMovie& movie, qint64 byteSize);

// Where a video capture's unedited recording (its revision without a parent) lies in the library, as
// stored, or nothing for an image capture, an unknown id or a video without one.
std::optional<QString> originalVideoPath(SqliteConnection& connection, const QString& id);

} // namespace tessary
