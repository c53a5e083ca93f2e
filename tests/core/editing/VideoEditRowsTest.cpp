/*
 * Commits edited-video manifests to a library database and reads the rows back to check what was
 * stored or refused. The fixture starts each test with one video item whose active revision is the
 * recording, and edits then form a chain, each naming the revision it was made on as its base. An
 * edit is accepted only while its base is the active revision, so the order of commits within a
 * test decides each answer.
 */
#include "core/editing/VideoEditRows.h"
#include "core/editing/VideoEditManifest.h"
#include "core/recording/ValidatedMovie.h"
#include "support/LibraryDatabaseFixture.h"
#include "support/QtPrinting.h"

#include <gtest/gtest.h>

using namespace tessary;

namespace {

const QString kClip = QStringLiteral("11111111-2222-4333-8444-555555555555");
const QString kRecorded = QStringLiteral("66666666-7777-4888-9999-AAAAAAAAAAAA");
const QString kCut = QStringLiteral("BBBBBBBB-CCCC-4DDD-8EEE-FFFFFFFFFFFF");
const QString kCutAgain = QStringLiteral("12121212-3434-4545-8656-787878787878");
// As long as a SHA-256 in hex. The tests expect it back unchanged in the sha256 column, as the
// manifest gives it.
const QString kClipDigest = QString(64, QLatin1Char('d'));

// Only the base and the new revision vary, so a differing answer between two calls comes from
// those or from the database's state.
VideoEditManifest edit(const QString& base, const QString& revision)
{
    return VideoEditManifest{
        kClip, base, revision, kClipDigest, {1, 9, {{2.5, 3.5}}, QRectF(0, 0, 640, 360)}};
}

// The item's new duration is taken from here, not worked out from the recipe: the recipe keeps 1
// to 9 less 2.5 to 3.5, which is 7 s, while the tests expect 6.5.
const ValidatedMovie kEditedMovie{
    .duration = 6.5, .width = 640, .height = 360, .audioTracks = 1, .poster = {}};

class VideoEditRows : public ::testing::Test {
protected:
    void SetUp() override
    {
        database.open();
        // A recording as the store keeps it: a video item and its one revision in Recordings.
        database.run(
            "INSERT INTO screenshots(id, activeRevisionID, createdAt, title, mediaKind, duration, byteSize, "
            "posterPath) VALUES (?, ?, 1000, 'Recording', 'video', 10, 5000000, ?)",
            kClip, kRecorded, "Posters/" + kClip + ".png");
        // The item already names kRecorded as active, so a test's first accepted edit must have it
        // as its base.
        database.run("INSERT INTO revisions(id, screenshotID, relativePath, sha256, width, height, ocrState) "
                     "VALUES (?, ?, ?, 'original', 1920, 1080, 'complete')",
                     kRecorded, kClip, "Recordings/" + kClip + ".mp4");
    }
    // Answers what the insert answers inside one write: true when the edit is in place, false when
    // it was refused. 4321 is the edited file's size, expected later in byteSize.
    bool commit(const VideoEditManifest& manifest)
    {
        return database.db().write(
            [&](SqliteConnection& c) { return insertEditedVideoRevision(c, manifest, kEditedMovie, 4321); });
    }
    // One string for each item, so comparing with a single-entry list also shows that no second
    // item appeared.
    QStringList item()
    {
        return database.column(
            "SELECT activeRevisionID || '|' || duration || '|' || byteSize || '|' || posterPath "
            "FROM screenshots");
    }
    qint64 revisions() { return database.count("SELECT count(*) FROM revisions"); }
    std::optional<QString> original(const QString& id)
    {
        return database.db().read([&](SqliteConnection& c) { return originalVideoPath(c, id); });
    }
    test::LibraryDatabase database;
};

} // namespace

TEST_F(VideoEditRows, anEditBecomesTheActiveRevisionOnItsBase)
{
    EXPECT_TRUE(commit(edit(kRecorded, kCut)));
    EXPECT_EQ(item(), QStringList{kCut + "|6.5|4321|Posters/" + kCut + ".png"});
    EXPECT_EQ(database.column(
                  "SELECT screenshotID || '|' || relativePath || '|' || sha256 || '|' || width || 'x' || "
                  "height || '|' || parentRevisionID || '|' || ocrState || '|' || editRecipe "
                  "FROM revisions WHERE id = ?",
                  kCut),
              QStringList{kClip + "|Revisions/" + kCut + ".mp4|" + kClipDigest + "|640x360|" + kRecorded +
                          "|complete|" + QString::fromUtf8(edit(kRecorded, kCut).recipe.toJsonText())});
    // Title, kind and the rest of the item stay; a video is never queued for text recognition.
    EXPECT_EQ(database.column("SELECT title || '|' || mediaKind FROM screenshots"),
              QStringList{"Recording|video"});
    EXPECT_EQ(database.count("SELECT count(*) FROM ocr_jobs WHERE state = 'pending'"), 0);

    // Committing the same journal again answers true and writes nothing.
    EXPECT_TRUE(commit(edit(kRecorded, kCut)));
    // The recording and the one edit; a repeat that inserted again would make three.
    EXPECT_EQ(revisions(), 2);
}

TEST_F(VideoEditRows, aStaleEditIsRefusedWithoutWriting)
{
    // Edited on a base that is no longer active.
    ASSERT_TRUE(commit(edit(kRecorded, kCut)));
    EXPECT_FALSE(commit(edit(kRecorded, kCutAgain)));
    EXPECT_EQ(revisions(), 2);
    EXPECT_EQ(item(), QStringList{kCut + "|6.5|4321|Posters/" + kCut + ".png"});

    // A revision that exists while another one is active: repeated commits of an older edit.
    ASSERT_TRUE(commit(edit(kCut, kCutAgain)));
    // kCut is already stored, but kCutAgain is active now, so this is not the harmless repeat that
    // answers true.
    EXPECT_FALSE(commit(edit(kRecorded, kCut)));
    EXPECT_EQ(revisions(), 3);

    // Trashed since, or not a video, or gone.
    const QString fresh = QStringLiteral("ABABABAB-CDCD-4EFE-8FAF-010101010101");
    database.run("UPDATE screenshots SET trashedAt = 5");
    EXPECT_FALSE(commit(edit(kCutAgain, fresh)));
    database.run("UPDATE screenshots SET trashedAt = NULL, mediaKind = 'image'");
    EXPECT_FALSE(commit(edit(kCutAgain, fresh)));
    database.run("UPDATE screenshots SET mediaKind = 'video'");
    // Base and revision are the same as in the refusals above; only the item's id, which no row
    // has, differs.
    EXPECT_FALSE(commit(VideoEditManifest{
        QStringLiteral("99999999-9999-4999-8999-999999999999"), kCutAgain, fresh, kClipDigest, {}}));
    EXPECT_EQ(revisions(), 3);
    // With the item a live video again the same edit is accepted, which shows that the refusals
    // came from the changed states and left nothing behind.
    EXPECT_TRUE(commit(edit(kCutAgain, fresh)));
}

TEST_F(VideoEditRows, theOriginalIsTheRecordingHoweverOftenItWasEdited)
{
    EXPECT_EQ(original(kClip), "Recordings/" + kClip + ".mp4");
    ASSERT_TRUE(commit(edit(kRecorded, kCut)));
    // The active revision is now two edits away from the recording, so reading the active path or
    // a single parent would give the wrong file.
    ASSERT_TRUE(commit(edit(kCut, kCutAgain)));
    EXPECT_EQ(original(kClip.toLower()), "Recordings/" + kClip + ".mp4");

    const QString image = QStringLiteral("31313131-4141-4515-8616-717171717171");
    database.addCapture(image, image, "An image");
    database.addRevision(image, image);
    // An existing item without a video and an unknown id give the same empty answer, not an error.
    EXPECT_EQ(original(image), std::nullopt);
    EXPECT_EQ(original(QStringLiteral("99999999-9999-4999-8999-999999999999")), std::nullopt);
}
