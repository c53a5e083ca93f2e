/*
 * Takes screen recordings through ImageStore from beginning to saving, abandoning or recovery.
 * Beginning stages a journal and hands out a session whose url says where the movie goes; the
 * tests write that movie themselves in place of a recorder. Saving checks the movie, makes a
 * poster, moves the movie to Recordings and commits the rows. Leftovers of an earlier run are
 * either written by hand or produced by killing a child process, and a new store on the same
 * library then commits, drops or sets them aside. Such leftovers must be in place before that
 * store prepares.
 */
#include "core/bridge/ChromeBridgeError.h"
#include "core/common/Uuid.h"
#include "core/image/FileDigest.h"
#include "core/image/ImageCodec.h"
#include "core/library/StoredImage.h"
#include "core/library/database/ScreenshotRepository.h"
#include "core/library/store/ImageStore.h"
#include "core/library/store/ImageStoreError.h"
#include "core/recording/RecordingSession.h"
#include "core/recording/RecordingStorageError.h"
#include "platform/sqlite/SqliteConnectionPool.h"
#include "support/ChildProcess.h"
#include "support/ImageStoreTestFiles.h"
#include "support/MovieFixtures.h"
#include "support/MovieRoles.h"
#include "support/QtPrinting.h"
#include "support/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <csignal>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <utility>

using namespace tessary;
using namespace tessary::test::movies;
using test::column;
using test::filesBelow;
using test::writeFile;

namespace {

// Recovery gives this interruption to a recording whose journal names none; a reason already in
// the journal is kept.
const QString kRecovered = QStringLiteral("Recovered after the app stopped unexpectedly");
const QString kInvalidMovie =
    QStringLiteral("The recording could not be validated. Its staging files have been kept for recovery.");
// Recovery adds this to a warning once it has moved the files. The error thrown by a failed save
// comes without it, as the files then stay where they are.
const QString kSetAside = QStringLiteral(" (set aside in Staging/Quarantine)");

// Permission bits of what is at path.
unsigned modeOf(const QString& path)
{
    // The word struct is needed because stat is also the name of the function called below.
    struct stat status {};
    // A path that cannot be examined gives 0, which matches none of the modes expected here.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    // Drops the file type and keeps the permission bits: a regular file's 0100600 becomes 0600.
    return status.st_mode & 07777;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The process's umask for the life of one test.
class Umask {
public:
    // umask() sets the new mask and returns the old one, so one call does both.
    explicit Umask(mode_t mask)
        : m_previous(::umask(mask))
    {}
    // The mask belongs to the whole process, so it has to be put back before another test runs.
    ~Umask() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

class ImageStoreRecording : public ::testing::Test {
protected:
    // The space in the name makes the tests cover paths that need percent encoding in a URL.
    QString root() const { return folder.file("My Library"); }
    QString at(const QString& relative) const { return root() + "/" + relative; }

    ImageStore::Options options()
    {
        ImageStore::Options o = test::withMovies();
        // Reads freeBytes at the time of the call, so a test can change the free space after the
        // options were made.
        o.volumeCapacity = [this](const QString&) { return freeBytes; };
        return o;
    }

    // A journal as an earlier run of the program left it, with its movie as made by spec.
    RecordingSession leftBehind(std::optional<MovieSpec> spec,
                                std::optional<QString> interruption = std::nullopt)
    {
        // One id names both the journal and the movie, which is how recovery pairs them.
        const QString id = Uuid::newText();
        RecordingSession session{
            .id = id,
            .revisionID = Uuid::newText(),
            .createdAt = Timestamp::fromReferenceSeconds(760000000),
            .systemAudio = false,
            .microphone = false,
            .interruption = std::move(interruption),
            .url = QUrl::fromLocalFile(at("Staging/" + id + ".mp4")),
            .webpage = std::nullopt,
        };
        writeFile(at("Staging/" + id + ".recording.json"), session.toJsonText());
        // Without a spec the journal stays alone, as if the recording had never produced a movie.
        if (spec)
            writeMovie(at("Staging/" + id + ".mp4"), *spec);
        return session;
    }

    // Gives one entry for each revision of the item. The columns may be any SQL expression, and a
    // condition that holds comes back as 1.
    QStringList rowsOf(ImageStore& store, const QString& id, const QString& columns)
    {
        return column(store, "SELECT " + columns +
                                 " FROM screenshots s JOIN revisions r ON r.screenshotID = s.id "
                                 "WHERE s.id = '" +
                                 id + "'");
    }

    test::TemporaryFolder folder;
    // Far above the 500 MB that beginning a recording requires, so space matters only to the test
    // that changes it.
    std::optional<qint64> freeBytes = qint64(20'000'000'000);
};

TEST_F(ImageStoreRecording, beginningStagesAPrivateJournalAndNoMovie)
{
    // With this mask a new file would normally be readable by everyone (0666 becomes 0644), so the
    // 0600 below shows that the store sets the mode itself.
    const Umask umask(022);
    ImageStore store(root(), options());
    const RecordingSession session = store.beginRecording(true, false, std::nullopt);

    EXPECT_TRUE(Uuid::isCanonicalText(session.id));
    EXPECT_TRUE(Uuid::isCanonicalText(session.revisionID));
    EXPECT_NE(session.id, session.revisionID);
    EXPECT_EQ(session.url, QUrl::fromLocalFile(at("Staging/" + session.id + ".mp4")));
    EXPECT_TRUE(session.url.toString(QUrl::FullyEncoded).contains("My%20Library"));
    // There is no movie yet, because writing it to session.url is the recorder's task.
    EXPECT_EQ(filesBelow(at("Staging")), QStringList{session.id + ".recording.json"});

    const QString journal = at("Staging/" + session.id + ".recording.json");
    QFile file(journal);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    // The absent interruption and webpage leave no key in the journal. The extra parentheses keep
    // the macro from splitting the list at its commas.
    EXPECT_EQ(object.keys(),
              (QStringList{"createdAt", "id", "microphone", "revisionID", "systemAudio", "url"}));
    // Reading the journal back must give an equal session, as recovery has nothing else to go by.
    EXPECT_EQ(RecordingSession::fromJson(object), session);
    EXPECT_EQ(modeOf(journal), 0600u);
    EXPECT_EQ(modeOf(at("Staging")), 0700u);
}

TEST_F(ImageStoreRecording, beginningNeedsMoreThan500MBFreeAndAValidPage)
{
    struct Case {
        std::optional<qint64> free;
        bool begins;
    };
    // The limit itself is not enough: 500,000,000 bytes are refused and one more is accepted.
    // Unknown free space is refused as well.
    for (const Case& c :
         {Case{500'000'000, false}, Case{std::nullopt, false}, Case{0, false}, Case{500'000'001, true}}) {
        SCOPED_TRACE(c.free ? std::to_string(*c.free) : "unknown");
        freeBytes = c.free;
        ImageStore store(root(), options());
        try {
            const RecordingSession session = store.beginRecording(false, true, std::nullopt);
            // Reached only if beginning succeeded, while the catch below covers refusal, so the
            // two checks together decide each case.
            EXPECT_TRUE(c.begins);
            // Removes the journal again, so that Staging is empty after accepted and refused cases
            // alike.
            store.abandonRecording(session);
        } catch (const RecordingStorageError& error) {
            EXPECT_FALSE(c.begins);
            EXPECT_EQ(error.code(), RecordingStorageError::Code::insufficientSpace);
            EXPECT_EQ(error.message(),
                      "There is not enough free disk space to record safely. Free space and try again.");
        }
        EXPECT_EQ(filesBelow(at("Staging")), QStringList{});
    }

    // The page is checked before anything is made.
    test::TemporaryFolder other;
    ImageStore store(other.file("Library"), options());
    // The request is complete apart from its address, whose scheme is not one of a web page.
    const WebpageCaptureRequest page{Uuid::newText(), "Page", "javascript:alert(1)",
                                     Timestamp::fromUnixSeconds(1)};
    EXPECT_THROW(store.beginRecording(false, false, page), ChromeBridgeError);
    // The library folder itself is still missing, so neither constructing the store nor the
    // refused call made anything on disk.
    EXPECT_FALSE(QFileInfo::exists(other.file("Library")));
}

TEST_F(ImageStoreRecording, aSavedRecordingBecomesAVideoItemWithItsPosterAndNoRecognitionJob)
{
    const Umask umask(022);
    ImageStore store(root(), options());
    RecordingSession session = store.beginRecording(true, true, std::nullopt);
    writeMovie(session.url.toLocalFile(), {.size = {1920, 1080}, .seconds = 3, .audioTracks = 1});
    // Digest and size are taken now, because saving moves the file away from this path.
    const QString digest = fileSHA256Hex(session.url.toLocalFile());
    const qint64 size = QFileInfo(session.url.toLocalFile()).size();
    // Recording began with the microphone on. What counts is the session handed to the save, so
    // the stored item must say off.
    session.microphone = false;

    const StoredImage stored = store.saveRecording(session);
    const QString id = session.id;
    // The pattern leaves out the database files. An empty Staging shows that the movie was moved,
    // not copied, and that the journal is gone.
    EXPECT_EQ(filesBelow(root()).filter(QRegularExpression("^(Staging|Recordings|Posters)/")),
              (QStringList{"Posters/" + id + ".png", "Recordings/" + id + ".mp4"}));
    EXPECT_EQ(fileSHA256Hex(at("Recordings/" + id + ".mp4")), digest);
    // The poster is scaled down with its proportions kept: 1920 by 1080 divided by 3 is 640 by
    // 360.
    EXPECT_EQ(ImageCodec::decode(readAll(at("Posters/" + id + ".png"))).size(), QSize(640, 360));
    EXPECT_EQ(modeOf(at("Posters/" + id + ".png")), 0600u);

    EXPECT_EQ(stored.id, id);
    EXPECT_EQ(stored.revisionID, session.revisionID);
    EXPECT_EQ(stored.mediaKind, MediaKind::video);
    EXPECT_EQ(stored.url, at("Recordings/" + id + ".mp4"));
    EXPECT_EQ(stored.posterURL, at("Posters/" + id + ".png"));
    EXPECT_EQ(QSize(int(stored.width), int(stored.height)), QSize(1920, 1080));
    EXPECT_EQ(stored.byteSize, size);
    ASSERT_TRUE(stored.duration);
    EXPECT_NEAR(*stored.duration, 3.0, 0.1);
    EXPECT_TRUE(stored.systemAudio);
    EXPECT_FALSE(stored.microphone);
    EXPECT_EQ(stored.interruption, std::nullopt);
    // A recording has no text recognition to wait for, so it counts as complete at once and no job
    // is queued.
    EXPECT_EQ(stored.ocrState, OCRState::complete);
    // The journal counted from 2001, the database counts from 1970.
    EXPECT_EQ(stored.createdAt.unixSeconds, session.createdAt.referenceSeconds() + 978307200.0);
    // With 17 significant digits a double survives the way through text unchanged, so the SQL
    // comparison with = is exact. The whole condition comes back as a single 1.
    EXPECT_EQ(rowsOf(store, id,
                     "s.createdAt = " + QString::number(session.createdAt.unixSeconds, 'g', 17) +
                         " AND s.mediaKind = 'video' AND r.ocrState = 'complete' AND r.sha256 = '" + digest +
                         "'"),
              QStringList{"1"});
    EXPECT_EQ(column(store, "SELECT count(*) FROM ocr_jobs"), QStringList{"0"});

    // Saving the same recording again, even changed, leaves the library as it was.
    const QStringList before = rowsOf(store, id,
                                      "s.title || s.duration || s.byteSize || s.microphone || "
                                      "coalesce(s.interruption, '-') || r.sha256");
    session.interruption = "Stopped twice";
    session.microphone = true;
    const StoredImage again = store.saveRecording(session);
    // The result describes the item as it was stored first, not the changed session passed in.
    EXPECT_EQ(again.interruption, std::nullopt);
    EXPECT_EQ(rowsOf(store, id,
                     "s.title || s.duration || s.byteSize || s.microphone || "
                     "coalesce(s.interruption, '-') || r.sha256"),
              before);
    EXPECT_EQ(column(store, "SELECT count(*) FROM screenshots"), QStringList{"1"});
    EXPECT_FALSE(QFileInfo::exists(at("Staging/" + id + ".recording.json")));
}

TEST_F(ImageStoreRecording, aMovieThatFailsValidationKeepsItsFilesAndIsSetAsideOnceAtTheNextOpen)
{
    // Declared outside the scope because the stores opened later are checked against the same
    // session.
    RecordingSession session;
    {
        ImageStore store(root(), options());
        session = store.beginRecording(false, false, std::nullopt);
        writeMovie(session.url.toLocalFile(), {});
        // Cuts the movie 100 bytes into the box that holds its media data, so the file begins
        // properly and its content is incomplete.
        truncateFile(session.url.toLocalFile(), boxOffset(session.url.toLocalFile(), "mdat") + 100);
        // Set after beginning, so the journal on disk does not know it until the save writes it
        // there.
        session.interruption = "The display went to sleep.";
        try {
            store.saveRecording(session);
            ADD_FAILURE() << "saved";
        } catch (const RecordingStorageError& error) {
            EXPECT_EQ(error.message(), kInvalidMovie);
        }
        // The failed save moves nothing: both files stay in Staging for the next open to judge.
        EXPECT_EQ(filesBelow(at("Staging")),
                  (QStringList{session.id + ".mp4", session.id + ".recording.json"}));
        EXPECT_EQ(column(store, "SELECT count(*) FROM screenshots"), QStringList{"0"});
    }
    // What the save handed over is what the journal holds now.
    QFile journal(at("Staging/" + session.id + ".recording.json"));
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    // The save rewrites the journal before it validates the movie, so the reason for the
    // interruption survives the failure.
    EXPECT_EQ(RecordingSession::fromJsonText(journal.readAll()), session);

    ImageStore next(root(), options());
    next.prepare();
    EXPECT_EQ(next.recordingRecoveryWarnings(),
              QStringList{session.id + ".recording.json: " + kInvalidMovie + kSetAside});
    // Movie and journal are moved together, so the pair stays complete in Quarantine.
    const QStringList aside{"Quarantine/" + session.id + ".mp4",
                            "Quarantine/" + session.id + ".recording.json"};
    EXPECT_EQ(filesBelow(at("Staging")), aside);
    // Warned about once: the next start finds nothing left to say.
    ImageStore later(root(), options());
    later.prepare();
    EXPECT_EQ(later.recordingRecoveryWarnings(), QStringList{});
    EXPECT_EQ(filesBelow(at("Staging")), aside);
}

// Made without a movie reader, a store cannot validate a recording: it saves none, and leaves the ones an
// earlier run staged for a store that can instead of setting them aside.
TEST_F(ImageStoreRecording, aStoreWithoutAMovieReaderSavesNoRecordingAndLeavesStagedOnesAlone)
{
    // Staged before either store opens, so the store without a reader meets it during preparation.
    const RecordingSession earlier = leftBehind(MovieSpec{});
    ImageStore::Options bare = options();
    bare.movieReader = nullptr;
    RecordingSession refused;
    {
        ImageStore store(root(), bare);
        store.prepare();
        EXPECT_EQ(store.recordingRecoveryWarnings(), QStringList{});
        // Beginning needs no reader, as there is no movie to look at yet; just the save is
        // refused.
        refused = store.beginRecording(false, false, std::nullopt);
        writeMovie(refused.url.toLocalFile(), MovieSpec{});
        // The missing reader is reported as std::logic_error and not as a RecordingStorageError,
        // which would blame the movie.
        EXPECT_THROW(store.saveRecording(refused), std::logic_error);
        EXPECT_EQ(column(store, "SELECT count(*) FROM screenshots"), QStringList{"0"});
    }
    QStringList staged{earlier.id + ".mp4", earlier.id + ".recording.json", refused.id + ".mp4",
                       refused.id + ".recording.json"};
    staged.sort();
    // Both pairs lie in Staging itself and not in Quarantine, so nothing has been judged invalid.
    EXPECT_EQ(filesBelow(at("Staging")), staged);

    ImageStore next(root(), options());
    next.prepare();
    EXPECT_EQ(next.recordingRecoveryWarnings(), QStringList{});
    // A store with a reader now commits both, the one left by hand and the one whose save was
    // refused.
    EXPECT_TRUE(next.loadImage(earlier.id).has_value());
    EXPECT_TRUE(next.loadImage(refused.id).has_value());
    EXPECT_EQ(filesBelow(at("Staging")), QStringList{});
}

TEST_F(ImageStoreRecording, aSaveThatStoppedAfterTheMoveIsFinishedInPlace)
{
    const RecordingSession session = leftBehind(MovieSpec{});
    // No store has opened this library yet, so the folder has to be made before the movie can be
    // moved into it.
    QDir().mkpath(at("Recordings"));
    // Recreates the state between the move and the commit: the journal still in Staging, the movie
    // already in Recordings, no rows.
    ASSERT_TRUE(QFile::rename(at("Staging/" + session.id + ".mp4"), at("Recordings/" + session.id + ".mp4")));

    ImageStore store(root(), options());
    EXPECT_TRUE(store.recordingRecoveryWarnings().isEmpty());
    EXPECT_EQ(store.loadAll().size(), 1u);
    // The journal names no interruption, so recovery supplies its own text. The path shows that
    // the movie was committed where it lay.
    EXPECT_EQ(rowsOf(store, session.id, "s.interruption || '|' || r.relativePath"),
              QStringList{kRecovered + "|Recordings/" + session.id + ".mp4"});
    EXPECT_EQ(filesBelow(root()).filter(QRegularExpression("^(Staging|Recordings|Posters)/")),
              (QStringList{"Posters/" + session.id + ".png", "Recordings/" + session.id + ".mp4"}));
}

TEST_F(ImageStoreRecording, aMixedCopyLeftBesideAMovieIsRemovedAndTheMovieCommitted)
{
    const RecordingSession left = leftBehind(MovieSpec{});
    const QString mixed = at("Staging/" + left.id + ".mixed.mp4");
    // The content is no movie at all, so a successful commit proves that the plain .mp4 was used.
    writeFile(mixed, "half of a mixed movie");

    ImageStore store(root(), options());
    store.prepare();
    EXPECT_FALSE(QFileInfo::exists(mixed));
    EXPECT_TRUE(store.loadImage(left.id));
    EXPECT_TRUE(filesBelow(at("Staging")).isEmpty());
}

TEST_F(ImageStoreRecording, theNextOpenCommitsWhatItCanDropsWhatHasNoMovieAndSetsAsideTheRest)
{
    MovieSpec cutShort{.seconds = 2};
    const RecordingSession killed = leftBehind(cutShort);
    const QString killedMovie = killed.url.toLocalFile();
    // The mfra box is an index at the end of a fragmented movie. Cutting from there leaves whole
    // fragments, like a recorder killed before it could finish the file.
    truncateFile(killedMovie, boxOffset(killedMovie, "mfra"));
    const RecordingSession interrupted = leftBehind(MovieSpec{}, QStringLiteral("The window was closed."));
    // A journal without a movie has nothing to keep. It is dropped without a warning, so it does
    // not appear among those expected below.
    const RecordingSession neverStarted = leftBehind(std::nullopt);
    const RecordingSession damaged = leftBehind(MovieSpec{});
    // Cut where the fragments begin, the movie keeps its header and has no pictures, so unlike the
    // first one it cannot be recovered.
    truncateFile(damaged.url.toLocalFile(), boxOffset(damaged.url.toLocalFile(), "moof"));
    // The JSON breaks off, so no id can be read from it and the warning has to go by the file
    // name.
    writeFile(at("Staging/0F0F0F0F-0000-4000-8000-000000000000.recording.json"), "{\"id\": 1");
    const RecordingSession deleted = leftBehind(MovieSpec{});
    // A journal whose url leads to a movie elsewhere: only the id says where its movie is.
    RecordingSession elsewhere = leftBehind(std::nullopt);
    // Lies beside the library folder and not in it, so recovery has no business touching it.
    const QString outside = folder.file("outside.mp4");
    writeMovie(outside, {});
    elsewhere.url = QUrl::fromLocalFile(outside);
    // Overwrites the journal with the changed url. No movie exists under the session's own id, so
    // it is treated like a recording that never started.
    writeFile(at("Staging/" + elsewhere.id + ".recording.json"), elsewhere.toJsonText());
    {
        // The scope closes this connection before the store opens. The deletion must be on record
        // by then, or the movie would be committed as a new item.
        ScreenshotRepository seed(at("library.sqlite"));
        seed.database().write([&](SqliteConnection& c) {
            c.run("INSERT INTO deleted_records(id, kind) VALUES (?, 'screenshot')", deleted.id);
        });
    }

    ImageStore store(root(), options());
    store.prepare();
    QStringList warnings = store.recordingRecoveryWarnings();
    warnings.sort();
    // The damaged journal's id is random, so it may sort either side of the fixed one.
    QStringList expected{"0F0F0F0F-0000-4000-8000-000000000000.recording.json: The recording journal "
                         "could not be read." +
                             kSetAside,
                         damaged.id + ".recording.json: " + kInvalidMovie + kSetAside};
    expected.sort();
    EXPECT_EQ(warnings, expected);

    // The first movie's journal had no reason, so it gets the recovery text; the second one keeps
    // the reason it already had.
    EXPECT_EQ(rowsOf(store, killed.id, "s.interruption"), QStringList{kRecovered});
    EXPECT_EQ(rowsOf(store, interrupted.id, "s.interruption"), QStringList{"The window was closed."});
    const std::optional<StoredImage> recovered = store.loadImage(killed.id);
    ASSERT_TRUE(recovered && recovered->duration);
    // The length comes from the fragments that were left, so it is close to the full 2 seconds
    // despite the missing index.
    EXPECT_NEAR(*recovered->duration, 2.0, 0.15);
    // Of the seven journals, just the killed and the interrupted recording become items.
    EXPECT_EQ(column(store, "SELECT count(*) FROM screenshots"), QStringList{"2"});

    // The deleted recording's movie has no journal left, so nothing could ever commit it. What cannot be
    // recovered (a journal that does not read, a movie cut before its first fragment) is kept aside.
    QStringList kept{"Quarantine/0F0F0F0F-0000-4000-8000-000000000000.recording.json",
                     "Quarantine/" + damaged.id + ".mp4", "Quarantine/" + damaged.id + ".recording.json"};
    kept.sort();
    EXPECT_EQ(filesBelow(at("Staging")), kept);
    // The movie outside was neither committed nor removed, although a journal pointed to it.
    EXPECT_TRUE(QFileInfo::exists(outside));
    QStringList committed{interrupted.id + ".mp4", killed.id + ".mp4"};
    committed.sort();
    EXPECT_EQ(filesBelow(at("Recordings")), committed);

    ImageStore later(root(), options());
    later.prepare();
    EXPECT_EQ(later.recordingRecoveryWarnings(), QStringList{});
    // Files in Quarantine are not examined again, so a second open changes nothing.
    EXPECT_EQ(filesBelow(at("Staging")), kept);
    EXPECT_EQ(column(later, "SELECT count(*) FROM screenshots"), QStringList{"2"});
}

TEST_F(ImageStoreRecording, aPreparationDuringARecordingLeavesItAlone)
{
    bool failNextIngest = false;
    ImageStore::Options o = options();
    o.ingestPhaseObserver = [&failNextIngest](IngestPhase phase) {
        // std::exchange reads the flag and clears it, so the observer throws once. It is evaluated
        // only at pixelsStaged, so earlier phases do not use the flag up.
        if (phase == IngestPhase::pixelsStaged && std::exchange(failNextIngest, false))
            throw std::runtime_error("disk went away");
    };
    ImageStore store(root(), o);
    RecordingSession session = store.beginRecording(false, false, std::nullopt);
    // The movie so far: whole fragments, still growing.
    writeMovie(session.url.toLocalFile(), {.seconds = 2});
    // Without the index at its end the file looks just like one left by a crash, so its content
    // cannot tell recovery that the recording is still running.
    truncateFile(session.url.toLocalFile(), boxOffset(session.url.toLocalFile(), "mfra"));

    // A failed ingest makes the next operation prepare the library again, recovery included.
    failNextIngest = true;
    EXPECT_THROW(store.saveImage(test::pngOf(8, 8), "png", Timestamp::fromUnixSeconds(1), std::nullopt),
                 std::runtime_error);
    // ASSERT, because the rest of the test means nothing unless the library has to be prepared
    // again.
    ASSERT_FALSE(store.isPrepared());
    // The one item is the still picture: its pixels were staged when the ingest failed, so
    // preparation completed it.
    EXPECT_EQ(store.loadAll().size(), 1u);
    ASSERT_TRUE(store.isPrepared());
    EXPECT_TRUE(store.recordingRecoveryWarnings().isEmpty());
    // A store opened by a later run would commit this movie. The store that began the recording
    // must leave it for its own save.
    EXPECT_FALSE(store.loadImage(session.id));
    EXPECT_TRUE(QFileInfo::exists(at("Staging/" + session.id + ".recording.json")));
    EXPECT_TRUE(QFileInfo::exists(session.url.toLocalFile()));

    // Replaces the partial movie by the finished one at the same path, as the recorder would on
    // stopping.
    writeMovie(session.url.toLocalFile(), {.seconds = 3});
    const StoredImage saved = store.saveRecording(session);
    // No recovery text here, which shows that the preparation in between did not claim the
    // recording.
    EXPECT_EQ(saved.interruption, std::nullopt);
    EXPECT_NEAR(saved.duration.value_or(0), 3.0, 0.15);
}

TEST_F(ImageStoreRecording, anAbandonedRecordingLeavesNothingBehind)
{
    {
        ImageStore store(root(), options());
        // The two sessions cover both ways to abandon: one has no movie at all, the other a movie
        // cut before its first fragment.
        const RecordingSession failedToStart = store.beginRecording(true, true, std::nullopt);
        const RecordingSession stoppedEarly = store.beginRecording(false, false, std::nullopt);
        writeMovie(stoppedEarly.url.toLocalFile(), {});
        truncateFile(stoppedEarly.url.toLocalFile(), boxOffset(stoppedEarly.url.toLocalFile(), "moof"));
        store.abandonRecording(failedToStart);
        store.abandonRecording(stoppedEarly);
        EXPECT_EQ(filesBelow(at("Staging")), QStringList{});
    }
    ImageStore next(root(), options());
    next.prepare();
    EXPECT_TRUE(next.recordingRecoveryWarnings().isEmpty());
    // Nothing was left to recover, so abandoning is final for the next run too.
    EXPECT_EQ(next.loadAll().size(), 0u);
}

TEST_F(ImageStoreRecording, aSessionNotMadeByTheStoreReachesNoFileOutsideStaging)
{
    // Placed where a path made from the id would lead: Staging/../victim.mp4 is victim.mp4 in the
    // library folder.
    writeFile(at("victim.mp4"), "keep me");
    writeFile(at("victim.recording.json"), "keep me too");
    ImageStore store(root(), options());
    RecordingSession forged = store.beginRecording(false, false, std::nullopt);
    // The session is genuine except for its id, so the id alone must cause the refusal.
    forged.id = "../victim";
    EXPECT_THROW(store.abandonRecording(forged), ImageStoreError);
    EXPECT_THROW(store.saveRecording(forged), ImageStoreError);
    EXPECT_EQ(readAll(at("victim.mp4")), "keep me");
    EXPECT_EQ(readAll(at("victim.recording.json")), "keep me too");
    // The save was refused before it came to the poster, so not even the folder was made.
    EXPECT_FALSE(QFileInfo::exists(at("Posters")));
}

TEST_F(ImageStoreRecording, aSaveKilledAtAnyStepIsFinishedOnceByTheNextOpen)
{
    struct Case {
        RecordingPhase phase;
        const char* name;
        // The interruption expected on the item after the next open.
        std::optional<QString> interruption;
    };
    const std::vector<Case> cases = {
        {RecordingPhase::journalRewritten, "journal rewritten", kRecovered},
        {RecordingPhase::posterWritten, "poster written", kRecovered},
        {RecordingPhase::moviePromoted, "movie promoted", kRecovered},
        // The rows were committed with what the save handed over; only the journal was left.
        {RecordingPhase::rowsCommitted, "rows committed", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A library for each phase, so a case finds nothing left by the one before it.
        const QString library = folder.file(QString("Killed %1").arg(int(c.phase)));
        const int status = test::inChildProcess([&] {
            // The child works on its own copy of the fixture, so nothing it changes in memory
            // reaches the test; the files on disk are the sole result.
            ImageStore::Options o = options();
            o.recordingPhaseObserver = [&](RecordingPhase reached) {
                if (reached == c.phase)
                    ::raise(SIGKILL);
            };
            ImageStore store(library, o);
            const RecordingSession session = store.beginRecording(false, false, std::nullopt);
            writeMovie(session.url.toLocalFile(), {});
            store.saveRecording(session);
            // Reached only if the phase never came. The process then ends normally and the check
            // on the signal below fails.
            return 0;
        });
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

        ImageStore next(library, options());
        const std::vector<StoredImage> items = next.loadAll();
        // Exactly one item whichever step was cut short. ASSERT also protects the access to the
        // first entry.
        ASSERT_EQ(items.size(), 1u);
        // The child's session was lost with its process, so the id is taken from the recovered
        // item.
        const QString id = items.front().id;
        EXPECT_EQ(items.front().interruption, c.interruption);
        EXPECT_TRUE(next.recordingRecoveryWarnings().isEmpty());
        EXPECT_EQ(filesBelow(library).filter(QRegularExpression("^(Staging|Recordings|Posters)/")),
                  (QStringList{"Posters/" + id + ".png", "Recordings/" + id + ".mp4"}));
        // The digest in the row must match the movie now in Recordings, whether the child or the
        // recovery computed it.
        EXPECT_EQ(column(next, "SELECT sha256 FROM revisions"),
                  QStringList{fileSHA256Hex(library + "/Recordings/" + id + ".mp4")});
    }
}

} // namespace
