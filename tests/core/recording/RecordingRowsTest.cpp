/*
 * Checks what insertRecording leaves in the library database for a finished recording: a row in
 * screenshots, a row in revisions and no text recognition job. session() and movie() build its two
 * inputs, which a test may alter before insert() hands them over inside a database write. row()
 * then reads the stored columns back as text for comparison. SetUp has to open the database before
 * any of this can run.
 */
#include "core/recording/RecordingRows.h"

#include "core/bridge/ChromeBridgeError.h"
#include "core/capture/CaptureSource.h"
#include "core/recording/RecordingSession.h"
#include "core/recording/ValidatedMovie.h"
#include "support/LibraryDatabaseFixture.h"
#include "support/QtPrinting.h"

#include <gtest/gtest.h>

using namespace tessary;

namespace {

const QString kID = QStringLiteral("11111111-2222-4333-8444-555555555555");
const QString kRevision = QStringLiteral("66666666-7777-4888-9999-AAAAAAAAAAAA");
const QString kDigest = QString(64, QLatin1Char('c'));

RecordingSession session(bool systemAudio = true, bool microphone = true)
{
    return RecordingSession{
        .id = kID,
        .revisionID = kRevision,
        .createdAt = Timestamp::fromReferenceSeconds(750000000.5),
        .systemAudio = systemAudio,
        .microphone = microphone,
        .interruption = std::nullopt,
        .url = QUrl::fromLocalFile("/library/Staging/" + kID + ".mp4"),
        .webpage = std::nullopt,
    };
}

ValidatedMovie movie(qint64 audioTracks = 1)
{
    return ValidatedMovie{
        .duration = 3.25, .width = 1920, .height = 1080, .audioTracks = audioTracks, .poster = {}};
}

class RecordingRows : public ::testing::Test {
protected:
    void SetUp() override { database.open(); }
    // An exception thrown by insertRecording has to come out through write, because the web page
    // test expects to catch it here.
    void insert(const RecordingSession& s, const ValidatedMovie& m, qint64 size = 123456)
    {
        database.db().write([&](SqliteConnection& c) { insertRecording(c, s, m, size, kDigest); });
    }
    // Callers join several columns into one SQL expression with ||, so a database row becomes one
    // string and the list length shows how many rows there are. In SQL a null makes the whole
    // joined text null, hence the coalesce around columns that may be empty.
    QStringList row(const QString& columns, const QString& table = "screenshots")
    {
        return database.column("SELECT " + columns + " FROM " + table);
    }
    test::LibraryDatabase database;
};

TEST_F(RecordingRows, aRecordingIsOneVideoItemWithOneRecognisedRevision)
{
    RecordingSession s = session(true, false);
    s.interruption = "The window was closed.";
    insert(s, movie());
    EXPECT_EQ(
        row("id || '|' || activeRevisionID || '|' || mediaKind || '|' || byteSize || '|' || systemAudio || "
            "'|' || microphone || '|' || interruption || '|' || posterPath"),
        QStringList{kID + "|" + kRevision + "|video|123456|1|0|The window was closed.|Posters/" + kID +
                    ".png"});
    // The session counts from 2001 and the column from 1970, 978307200 seconds earlier, so
    // 1728307200.5 is stored. Both .5 and 3.25 are exact in binary, which lets the query compare
    // with a plain equals sign.
    EXPECT_EQ(database.count("SELECT count(*) FROM screenshots WHERE createdAt = ? AND duration = 3.25",
                             750000000.5 + 978307200.0),
              1);
    EXPECT_EQ(row("title"), QStringList{defaultRecordingTitle(s)});
    EXPECT_TRUE(defaultRecordingTitle(s).startsWith("Recording "));
    EXPECT_EQ(
        row("coalesce(sourceURL, '<none>') || '|' || coalesce(captureSource, '<none>') || '|' || sourceApps"),
        QStringList{"<none>|<none>|"});
    EXPECT_EQ(
        row("id || '|' || screenshotID || '|' || relativePath || '|' || sha256 || '|' || width || 'x' || "
            "height || '|' || ocrState || '|' || coalesce(parentRevisionID, '<none>')",
            "revisions"),
        QStringList{kRevision + "|" + kID + "|Recordings/" + kID + ".mp4|" + kDigest +
                    "|1920x1080|complete|<none>"});
    // Recordings are never sent to text recognition.
    EXPECT_EQ(database.count("SELECT count(*) FROM ocr_jobs"), 0);
}

// A sound flag is stored as 1 when it was asked for and the movie has at least one audio track.
// Asking for both with 0 tracks gives 0|0, and so does asking for neither with 2 tracks.
TEST_F(RecordingRows, audioIsStoredOnlyWhereItWasAskedForAndTheMovieHasSome)
{
    struct Case {
        bool systemAudio, microphone;
        qint64 tracks;
        const char* stored;
    };
    for (const Case& c : {Case{true, true, 0, "0|0"}, Case{false, false, 2, "0|0"},
                          Case{true, false, 1, "1|0"}, Case{false, true, 1, "0|1"}}) {
        // All cases share one id, and a second insert of a known id changes nothing, so without
        // emptying the tables the later cases would read the first case's row.
        database.run("DELETE FROM revisions");
        database.run("DELETE FROM screenshots");
        insert(session(c.systemAudio, c.microphone), movie(c.tracks));
        EXPECT_EQ(row("systemAudio || '|' || microphone"), QStringList{c.stored})
            << c.systemAudio << c.microphone << " with " << c.tracks << " tracks";
    }
}

TEST_F(RecordingRows, aSecondInsertOfTheSameRecordingChangesNothing)
{
    insert(session(), movie());
    RecordingSession changed = session(false, false);
    changed.interruption = "Recovered after the app stopped unexpectedly";
    // Duration, size and sound all differ from the first insert, so an overwritten column would
    // show up below.
    insert(changed, ValidatedMovie{.duration = 9, .width = 10, .height = 10, .audioTracks = 0, .poster = {}},
           1);
    EXPECT_EQ(
        row("coalesce(interruption, '<none>') || '|' || duration || '|' || byteSize || '|' || systemAudio"),
        QStringList{"<none>|3.25|123456|1"});
    EXPECT_EQ(database.count("SELECT count(*) FROM revisions"), 1);
}

TEST_F(RecordingRows, aWebPageRecordingTakesThePagesTitleAndSource)
{
    RecordingSession s = session();
    s.webpage = WebpageCaptureRequest{kRevision, "Release notes", "https://example.org/notes",
                                      Timestamp::fromUnixSeconds(1700000000)};
    insert(s, movie());
    EXPECT_EQ(row("title || '|' || sourceURL || '|' || sourceApps"),
              QStringList{"Release notes|https://example.org/notes|" +
                          CaptureSource::chromeWebpage().searchText()});
    // Compared after parsing, so the check does not depend on how the JSON text is laid out.
    EXPECT_EQ(CaptureSource::fromJsonText(row("captureSource").value(0).toUtf8()),
              CaptureSource::chromeWebpage());

    // A page that fails its check undoes the whole insert.
    database.run("DELETE FROM revisions");
    database.run("DELETE FROM screenshots");
    // The session is otherwise the one that was just stored, so the ftp address is what makes the
    // insert throw. With both tables emptied first, the zero counts below show that neither row
    // stayed behind.
    s.webpage->url = "ftp://example.org/notes";
    EXPECT_THROW(insert(s, movie()), ChromeBridgeError);
    EXPECT_EQ(database.count("SELECT count(*) FROM screenshots"), 0);
    EXPECT_EQ(database.count("SELECT count(*) FROM revisions"), 0);
}

} // namespace
