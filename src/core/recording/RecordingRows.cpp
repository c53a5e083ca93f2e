/*
 * Adds a finished recording to the database as an item of kind 'video' with one revision. An item
 * that already exists ends the call before anything is written. No transaction is opened here, so
 * it is the caller's that holds the separate statements together.
 */
#include "core/recording/RecordingRows.h"

#include "core/capture/CaptureSource.h"
#include "core/common/DateFormatting.h"
#include "core/recording/RecordingSession.h"
#include "core/recording/ValidatedMovie.h"
#include "platform/sqlite/SqliteConnection.h"

namespace tessary {

QString defaultRecordingTitle(const RecordingSession& session)
{
    return QStringLiteral("Recording ") + DateFormatting::abbreviatedDateShortTime(session.createdAt);
}

void insertRecording(SqliteConnection& connection, const RecordingSession& session,
                     const ValidatedMovie& movie, qint64 byteSize, const QString& sha256)
{
    // The same upper-case text is used for the lookup, the item row and the revision's reference
    // to it, so they match whatever case the session holds.
    const QString id = session.id.toUpper();
    if (connection.scalarInt64(QStringLiteral("SELECT EXISTS(SELECT 1 FROM screenshots WHERE id = ?)"), id)
            .value_or(0) != 0)
        return;

    // A source is stored as recorded only if it is set in the session and the movie has an audio
    // track; with 0 tracks both columns are false.
    const bool hasAudio = movie.audioTracks > 0;
    connection.run(
        QStringLiteral("INSERT INTO screenshots(id, activeRevisionID, createdAt, title, mediaKind, duration, "
                       "byteSize, systemAudio, microphone, interruption, posterPath) "
                       "VALUES (?, ?, ?, ?, 'video', ?, ?, ?, ?, ?, ?)"),
        id, session.revisionID.toUpper(), session.createdAt.unixSeconds,
        session.webpage ? session.webpage->title : defaultRecordingTitle(session), movie.duration, byteSize,
        session.systemAudio && hasAudio, session.microphone && hasAudio, session.interruption,
        session.posterPath());
    connection.run(
        QStringLiteral(
            "INSERT INTO revisions(id, screenshotID, relativePath, sha256, width, height, ocrState) "
            "VALUES (?, ?, ?, ?, ?, ?, 'complete')"),
        session.revisionID.toUpper(), id, session.relativePath(), sha256, movie.width, movie.height);

    if (session.webpage) {
        // Both rows are already inserted here, so when validation throws, the caller must roll
        // back its transaction to take them out again.
        session.webpage->validate();
        const CaptureSource& source = CaptureSource::chromeWebpage();
        connection.run(
            QStringLiteral("UPDATE screenshots SET sourceURL = ?, captureSource = ?, sourceApps = ? "
                           "WHERE id = ?"),
            session.webpage->url, QString::fromUtf8(source.toJsonText()), source.searchText(), id);
    }
}

} // namespace tessary
