/*
 * Records a saved video edit in the library's tables and finds the recording an edited video
 * started from. A revision points to its parent, and the screenshots row names the active one.
 * Saving first looks for a commit that already happened, then checks that the capture can still
 * take the edit, and only then writes.
 */
#include "core/editing/VideoEditRows.h"

#include "core/editing/VideoEditManifest.h"
#include "core/recording/ValidatedMovie.h"
#include "platform/sqlite/SqliteConnection.h"

namespace tessary {

bool insertEditedVideoRevision(SqliteConnection& connection, const VideoEditManifest& manifest,
                               const ValidatedMovie& movie, qint64 byteSize)
{
    // The ids are bound as query values and also become file names, so all three are brought to
    // one case first.
    const QString revisionID = manifest.revisionID.toUpper();
    const QString screenshotID = manifest.screenshotID.toUpper();
    const QString baseRevisionID = manifest.baseRevisionID.toUpper();
    // A revision that exists was committed before, for instance by a recovery repeating a commit that
    // reached the database.
    if (connection
            .scalarInt64(QStringLiteral("SELECT EXISTS(SELECT 1 FROM revisions WHERE id = ?)"), revisionID)
            .value_or(0) != 0)
        return connection.scalarText(QStringLiteral("SELECT activeRevisionID FROM screenshots WHERE id = ?"),
                                     screenshotID) == revisionID;

    // Being on the base revision is part of the condition, so an edit made on an older revision
    // cannot replace a newer one.
    if (connection
            .scalarInt64(
                QStringLiteral("SELECT EXISTS(SELECT 1 FROM screenshots WHERE id = ? AND "
                               "activeRevisionID = ? AND trashedAt IS NULL AND mediaKind = 'video')"),
                screenshotID, baseRevisionID)
            .value_or(0) == 0)
        return false;

    // This insert and the update below must commit together. If only the insert were kept, a
    // repeated call would find the revision, see that it is not active and return false without
    // ever activating it.
    connection.run(QStringLiteral("INSERT INTO revisions(id, screenshotID, relativePath, sha256, width, "
                                  "height, parentRevisionID, editRecipe, ocrState)\n"
                                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'complete')"),
                   revisionID, screenshotID,
                   QStringLiteral("Revisions/") + revisionID + QStringLiteral(".mp4"), manifest.sha256,
                   movie.width, movie.height, baseRevisionID,
                   QString::fromUtf8(manifest.recipe.toJsonText()));
    // Duration, size and poster are stored with the capture, not the revision, so they must change
    // along with the active revision.
    connection.run(QStringLiteral("UPDATE screenshots SET activeRevisionID = ?, duration = ?, byteSize = ?, "
                                  "posterPath = ? WHERE id = ?"),
                   revisionID, movie.duration, byteSize,
                   QStringLiteral("Posters/") + revisionID + QStringLiteral(".png"), screenshotID);
    return true;
}

std::optional<QString> originalVideoPath(SqliteConnection& connection, const QString& id)
{
    // Edits are inserted with their base as parent, so the test for a null parent leaves them out.
    return connection.scalarText(
        QStringLiteral("SELECT r.relativePath FROM revisions r JOIN screenshots s ON s.id = r.screenshotID\n"
                       "WHERE s.id = ? AND s.mediaKind = 'video' AND r.parentRevisionID IS NULL"),
        id.toUpper());
}

} // namespace tessary
