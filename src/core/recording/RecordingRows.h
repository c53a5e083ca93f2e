#pragma once

#include <QString>

namespace tessary {

class SqliteConnection;
struct RecordingSession;
struct ValidatedMovie;

// Adds a committed recording to the library inside the caller's write transaction: its item row, its
// one revision (already past text recognition, so no job is queued) and, for a web page, the page's
// source columns. Does nothing when the item exists, so a commit run again leaves the rows as they are.
// Throws the database's errors, or the web page's validation error.
void insertRecording(SqliteConnection& connection, const RecordingSession& session,
                     const ValidatedMovie& movie, qint64 byteSize, const QString& sha256);

// "Recording " and the start time as the user's locale writes it.
QString defaultRecordingTitle(const RecordingSession& session);

} // namespace tessary
