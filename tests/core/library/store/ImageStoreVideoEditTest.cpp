/*
 * Exercises saving an edited video as a new revision, from the export into Staging through the
 * journal, the poster and the move of the movie to the commit of the metadata. The fixture writes
 * real movies, and hooks in the editor and phase observers in the store's options let a test act
 * in the middle of a save. Crashes are played out in child processes that kill themselves with
 * SIGKILL, after which a new store on the same folder has to recover. Throughout, the item must
 * end on its old or its new revision, with no half-finished file left where it would count.
 */
#include "core/editing/VideoEditError.h"
#include "core/editing/VideoEditRecipe.h"
#include "core/image/FileDigest.h"
#include "core/library/StoredImage.h"
#include "core/library/database/ScreenshotRepository.h"
#include "core/library/maintenance/LibraryMaintenanceError.h"
#include "core/library/store/ImageStore.h"
#include "core/library/store/VideoEditSave.h"
#include "core/recording/RecordingSession.h"
#include "platform/MovieEditor.h"
#include "platform/MovieReader.h"
#include "platform/common/Error.h"
#include "platform/sqlite/SqliteConnectionPool.h"
#include "support/ChildProcess.h"
#include "support/ImageStoreTestFiles.h"
#include "support/MovieFixtures.h"
#include "support/MovieProbe.h"
#include "support/MovieRoles.h"
#include "support/QtPrinting.h"
#include "support/TemporaryFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <chrono>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

using namespace tessary;
using namespace tessary::test::movies;
using test::column;
using test::filesBelow;
using test::writeFile;

namespace {

using Code = VideoEditError::Code;
// The same text is expected from a save whose movie fails validation and, during recovery, in the
// warning about a staged movie that no longer matches its journal.
const QString kExportFailed =
    QStringLiteral("The edited video could not be exported. Your original has been kept.");

// The system's editor with a hook that runs while an export is under way.
class HookedEditor final : public MovieEditor {
public:
    // Left empty, it is skipped. Tests set it on the fixture's editor even after a store was
    // built, because the store's options hold a pointer to that editor.
    std::function<void(const QString& destination, std::stop_token stop)> duringExport;

    MovieSource inspect(const QString& path) const override { return test::movieEditor().inspect(path); }
    void exportMovie(const QString& source, const MovieEditPlan& plan, const QString& destination,
                     std::stop_token stop) const override
    {
        // Called just before the real export starts, on the same thread, so the destination has no
        // content from this export yet. A hook that wants to act while bytes are being written has
        // to start a thread and return.
        if (duringExport)
            duringExport(destination, stop);
        test::movieEditor().exportMovie(source, plan, destination, stop);
    }
    std::unique_ptr<PlannedMovieReader> openPlan(const QString& source,
                                                 const MovieEditPlan& plan) const override
    {
        return test::movieEditor().openPlan(source, plan);
    }
};

// A reader that finds nothing usable in the movies a video edit stages.
class RefusingStagedMovies final : public MovieReader {
public:
    MovieSummary read(const QString& path, QSize limit) const override
    {
        return path.contains("/Staging/") ? MovieSummary{} : test::movieReader().read(path, limit);
    }
};

class ImageStoreVideoEdit : public ::testing::Test {
protected:
    QString root() const { return folder.file("Library"); }
    QString at(const QString& relative) const { return root() + "/" + relative; }

    // The options point into the fixture: the editor by address and the free space through this. A
    // change to freeBytes or to the hook therefore reaches stores that already exist, and the
    // fixture has to outlive them.
    ImageStore::Options options()
    {
        ImageStore::Options o = test::withMovies();
        o.volumeCapacity = [this](const QString&) { return freeBytes; };
        o.movieEditor = &editor;
        return o;
    }

    // A recording saved the way the recorder saves one.
    StoredImage record(ImageStore& store, const MovieSpec& spec)
    {
        // The store picks the place first, the movie is written there, and only then is the
        // recording saved; saveRecording takes the same session so that it finds the file.
        const RecordingSession session = store.beginRecording(true, false, std::nullopt);
        writeMovie(session.url.toLocalFile(), spec);
        return store.saveRecording(session);
    }

    // Paths are relative to the library root, and files set aside in Staging/Quarantine are
    // included.
    QStringList stagedFiles() const { return filesBelow(root()).filter(QRegularExpression("^Staging/")); }

    HookedEditor editor;
    test::TemporaryFolder folder;
    // Plenty by default, so that only the test that lowers it meets the space check.
    std::optional<qint64> freeBytes = qint64(20'000'000'000);
};

// Other exception types pass through and fail the test by themselves. When nothing is thrown the
// failure is recorded first, and the code returned after it only satisfies the return type.
Code codeOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const VideoEditError& error) {
        return error.code();
    }
    ADD_FAILURE() << "no video edit error";
    return Code::exportFailed;
}

} // namespace

TEST_F(ImageStoreVideoEdit, aTrimmedAndCutRecordingBecomesANewRevision)
{
    // The source is odd in both dimensions and runs at 24 frames a second, while the result is
    // expected at 1920 × 1080 and 30 frames a second, so the export both evens out the size and
    // changes the rate.
    ImageStore store(root(), options());
    // Tone during 0–2 and 5–7 of a 10 s recording.
    const StoredImage recording = record(store, {.size = {1921, 1081},
                                                 .seconds = 10,
                                                 .framesPerSecond = 24,
                                                 .keyframeInterval = 24,
                                                 .audioTracks = 1,
                                                 .toneSpans = {{0, 2}, {5, 7}}});
    // The two cuts overlap and count as one from 2.5 to 4. Of the 8 seconds between 1 and 9, 1.5
    // are dropped, which leaves the 6.5 expected below; subtracting each cut separately would give
    // 6.
    const VideoEditRecipe recipe{1, 9, {{2.5, 3.5}, {3, 4}}, {}};
    const StoredImage edited = store.saveEditedVideo(recording.id, recording.revisionID.text(), recipe);

    const QString revision = edited.revisionID.text();
    EXPECT_NE(revision, recording.revisionID);
    EXPECT_EQ(edited.url, at("Revisions/" + revision + ".mp4"));
    EXPECT_EQ(edited.posterURL, at("Posters/" + revision + ".png"));
    EXPECT_EQ(edited.mediaKind, MediaKind::video);
    EXPECT_EQ(edited.title, recording.title);
    EXPECT_EQ(edited.width, 1920);
    EXPECT_EQ(edited.height, 1080);
    ASSERT_TRUE(edited.duration);
    EXPECT_NEAR(*edited.duration, 6.5, 0.05);
    EXPECT_EQ(edited.byteSize, QFileInfo(edited.url).size());
    EXPECT_TRUE(QFileInfo(*edited.posterURL).size() > 0);

    const ProbedMovie movie = probe(edited.url);
    EXPECT_EQ(movie.videoSize, QSize(1920, 1080));
    EXPECT_DOUBLE_EQ(movie.frameRate, 30);
    // Kept (1, 2.5) at 0 and (4, 9) at 1.5: the source's tone lands at 0–1 and 2.5–4.5.
    const QList<double> levels = audioLevels(edited.url, 0, 0.25);
    for (int i = 0; i < 26; ++i) {
        const double from = i * 0.25, to = from + 0.25;
        // Windows that touch a change between tone and silence are in neither group, because
        // encoding blurs the edge. The window from 0.75 to 1.0 ends past 0.95 and is not judged,
        // while 0.5 to 0.75 must carry the tone and 1.25 to 1.5 must be silent.
        const bool tone = (to <= 0.95) || (from >= 2.56 && to <= 4.44);
        const bool silent = (from >= 1.06 && to <= 2.44) || from >= 4.56;
        if (tone) {
            EXPECT_GT(levels.value(i), 0.1) << from;
        }
        if (silent) {
            EXPECT_LT(levels.value(i), 0.01) << from;
        }
    }

    // The new revision names the recording's revision as its parent, has no text recognition
    // waiting, and carries the digest of the movie at its final place.
    EXPECT_EQ(
        column(store,
               "SELECT parentRevisionID || '|' || ocrState || '|' || sha256 FROM revisions WHERE id = '" +
                   revision + "'"),
        QStringList{recording.revisionID.text() + "|complete|" + fileSHA256Hex(edited.url)});
    // The recorded movie stays where it was, under the item's id, while edited movies are named
    // after their revision.
    EXPECT_EQ(store.originalVideoURL(recording.id), at("Recordings/" + recording.id + ".mp4"));
    EXPECT_TRUE(QFileInfo::exists(recording.url));
    EXPECT_TRUE(stagedFiles().isEmpty()) << stagedFiles().join(", ").toStdString();

    // A second edit starts from the first one's movie.
    const StoredImage again =
        store.saveEditedVideo(recording.id, revision, {0, 2, {}, QRectF(0, 0, 640, 360)});
    EXPECT_EQ(again.width, 640);
    EXPECT_NEAR(*again.duration, 2, 0.05);
    EXPECT_EQ(
        column(store, "SELECT parentRevisionID FROM revisions WHERE id = '" + again.revisionID.text() + "'"),
        QStringList{revision});
    EXPECT_EQ(store.originalVideoURL(recording.id), at("Recordings/" + recording.id + ".mp4"));
    EXPECT_EQ(store.originalVideoURL(QStringLiteral("99999999-9999-4999-8999-999999999999")), std::nullopt);
}

TEST_F(ImageStoreVideoEdit, staleOrWrongItemsAndBadRecipesAreRefusedBeforeAnythingIsWritten)
{
    ImageStore store(root(), options());
    const StoredImage recording = record(store, {.seconds = 2, .audioTracks = 1});
    const StoredImage image =
        store.saveImage(test::pngOf(20, 20), "png", Timestamp::fromUnixSeconds(1000), std::nullopt);
    const auto save = [&](const QString& id, const QString& base, const VideoEditRecipe& recipe) {
        // Id, base and recipe are copied into the returned callable because it runs later, inside
        // codeOf, when temporaries made for this call must not be relied on.
        return [&store, id, base, recipe] { store.saveEditedVideo(id, base, recipe); };
    };
    const VideoEditRecipe fine{0, 1, {}, {}};
    // An image, a base revision belonging to another item, an unknown id and, further down, a
    // trashed recording all give the same code, so a caller handles them alike.
    EXPECT_EQ(codeOf(save(image.id, image.revisionID.text(), fine)), Code::staleRevision);
    EXPECT_EQ(VideoEditError(Code::staleRevision).message(),
              "This video changed or was moved to Trash. Reopen it before editing.");
    EXPECT_EQ(codeOf(save(recording.id, image.revisionID.text(), fine)), Code::staleRevision);
    EXPECT_EQ(codeOf(save(QStringLiteral("99999999-9999-4999-8999-999999999999"), recording.revisionID.text(),
                          fine)),
              Code::staleRevision);
    // Spans under 0.05 s and crops outside the frame, with their messages.
    EXPECT_EQ(codeOf(save(recording.id, recording.revisionID.text(), {1, 1.04, {}, {}})),
              Code::invalidTimeRange);
    // Here the range is a full second, but the cut leaves 0.02 of it, which is reported as an
    // empty video and not as a bad range.
    EXPECT_EQ(codeOf(save(recording.id, recording.revisionID.text(), {0, 1, {{0, 0.98}}, {}})),
              Code::emptyVideo);
    EXPECT_EQ(codeOf(save(recording.id, recording.revisionID.text(), {0, 1, {}, QRectF(300, 0, 40, 40)})),
              Code::invalidCrop);
    store.setTrashed(recording.id, true);
    EXPECT_EQ(codeOf(save(recording.id, recording.revisionID.text(), fine)), Code::staleRevision);
    store.setTrashed(recording.id, false);

    // 2 × max(size, 16 MB) + 16 MB free.
    EXPECT_EQ(ImageStore::videoEditFreeSpace(std::nullopt), 48'000'000);
    EXPECT_EQ(ImageStore::videoEditFreeSpace(100'000'000), 216'000'000);
    // The two-second recording falls under the 16 MB floor, so 48,000,000 is the exact limit: one
    // byte less is refused here and the full amount is accepted at the end.
    freeBytes = 48'000'000 - 1;
    try {
        store.saveEditedVideo(recording.id, recording.revisionID.text(), fine);
        ADD_FAILURE() << "saved without room";
    } catch (const LibraryMaintenanceError& error) {
        EXPECT_EQ(error.code(), LibraryMaintenanceError::Code::insufficientSpace);
    }

    EXPECT_EQ(store.loadImage(recording.id)->revisionID, recording.revisionID);
    EXPECT_TRUE(stagedFiles().isEmpty()) << stagedFiles().join(", ").toStdString();
    // One revision for the recording and one for the image; no refused attempt added a row.
    EXPECT_EQ(column(store, "SELECT count(*) FROM revisions"), QStringList{"2"});
    freeBytes = 48'000'000;
    EXPECT_NO_THROW(store.saveEditedVideo(recording.id, recording.revisionID.text(), fine));
}

// The exclusion works both ways: emptying the Trash is refused while an edit is exporting, and an
// edit is refused while the Trash is being emptied. Each is tried from inside the other, so no
// timing is involved.
TEST_F(ImageStoreVideoEdit, theExportHoldsOffCleanUpsButNotTheStore)
{
    ImageStore::Options o = options();
    // While true, it keeps the cleanup observer quiet, so that it tries a save only during the
    // deliberate purge at the end.
    bool saving = false;
    std::optional<LibraryMaintenanceError::Code> refusedSave;
    // The observer has to be in the options before the store exists, so it reaches the store
    // through this pointer, which is set right after construction and before anything can trigger
    // a cleanup.
    ImageStore* storeInUse = nullptr;
    StoredImage recording;
    o.cleanupPhaseObserver = [&](CleanupPhase phase) {
        if (phase != CleanupPhase::recordsCommitted || saving)
            return;
        try {
            storeInUse->saveEditedVideo(recording.id, recording.revisionID.text(), {0, 1, {}, {}});
        } catch (const LibraryMaintenanceError& error) {
            refusedSave = error.code();
        }
    };
    ImageStore store(root(), o);
    storeInUse = &store;
    recording = record(store, {.seconds = 2});
    const StoredImage trashed =
        store.saveImage(test::pngOf(8, 8), "png", Timestamp::fromUnixSeconds(5), std::nullopt);
    store.setTrashed(trashed.id, true);

    std::optional<LibraryMaintenanceError::Code> refusedPurge;
    qint64 itemsSeen = 0;
    // The refusal is caught inside the hook; an exception leaving it would end the export and fail
    // the outer save.
    editor.duringExport = [&](const QString&, std::stop_token) {
        try {
            store.purgeTrash();
        } catch (const LibraryMaintenanceError& error) {
            refusedPurge = error.code();
        }
        // Other operations run while the movie is exported.
        itemsSeen = qint64(store.loadAll().size());
    };
    saving = true;
    store.saveEditedVideo(recording.id, recording.revisionID.text(), {0, 1, {}, {}});
    EXPECT_EQ(refusedPurge, LibraryMaintenanceError::Code::videoEditInProgress);
    // The recording and the trashed image: the refused purge removed nothing.
    EXPECT_EQ(itemsSeen, 2);

    // Once the save is over, emptying the Trash runs, and a save started meanwhile is refused.
    editor.duringExport = nullptr;
    saving = false;
    // The save refused in the middle does not disturb the purge, which still removes its one item.
    EXPECT_EQ(store.purgeTrash(), 1);
    EXPECT_EQ(refusedSave, LibraryMaintenanceError::Code::cleanupInProgress);
}

// Here the save is driven in its separate steps: beginVideoEditSave, exportVideoEdit,
// commitVideoEdit. The returned object stands for the running edit, and destroying it ends the
// edit and clears what it staged.
TEST_F(ImageStoreVideoEdit, aSaveInStepsCountsAsAnEditUntilDroppedAndADroppedOneLeavesNothingStaged)
{
    ImageStore store(root(), options());
    const StoredImage recording = record(store, {.seconds = 2});
    const StoredImage trashed =
        store.saveImage(test::pngOf(8, 8), "png", Timestamp::fromUnixSeconds(5), std::nullopt);
    store.setTrashed(trashed.id, true);
    // Answers with the refusal code, or nullopt if the purge went through. It is a real purge, so
    // the trashed image lasts only as long as the calls are refused.
    const auto purgeRefusal = [&]() -> std::optional<LibraryMaintenanceError::Code> {
        try {
            store.purgeTrash();
        } catch (const LibraryMaintenanceError& error) {
            return error.code();
        }
        return std::nullopt;
    };

    // The two functions come as a pair: when before is null no commit is tried and the save is
    // simply dropped.
    struct Case {
        const char* name;
        bool exported;
        // Between the export and the commit; the commit is then expected to throw.
        std::function<void(std::stop_source&)> before;
        std::function<void(const std::function<void()>&)> commitFails;
    };
    // The last two cases bring about the failure after a finished export, when the staged movie is
    // complete and only the commit is left to refuse it.
    const Case cases[] = {
        {"dropped before its export", false, nullptr, nullptr},
        {"dropped after its export", true, nullptr, nullptr},
        {"stopped before its commit", true, [](std::stop_source& stop) { stop.request_stop(); },
         [](const std::function<void()>& commit) { EXPECT_THROW(commit(), CancelledError); }},
        {"trashed before its commit", true, [&](std::stop_source&) { store.setTrashed(recording.id, true); },
         [](const std::function<void()>& commit) { EXPECT_EQ(codeOf(commit), Code::staleRevision); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<VideoEditSave> save =
            store.beginVideoEditSave(recording.id, recording.revisionID.text(), {0, 1, {}, {}});
        // Beginning is enough to hold off the purge, before any file has been written.
        EXPECT_EQ(purgeRefusal(), LibraryMaintenanceError::Code::videoEditInProgress);
        if (c.exported) {
            store.exportVideoEdit(*save);
            // The revision id is fixed when the save begins and names the staged movie. No journal
            // is there yet, since it is not part of the export step.
            EXPECT_EQ(stagedFiles(), QStringList{"Staging/" + save->revisionID() + ".mp4"});
            // The store serves other work between the steps.
            EXPECT_EQ(store.loadAll().size(), 2u);
        }
        if (c.before) {
            std::stop_source stop;
            c.before(stop);
            c.commitFails([&] { store.commitVideoEdit(*save, stop.get_token()); });
        }
        // A failed commit leaves the object alive, so dropping it has to clear the Staging folder
        // in all four cases.
        save.reset();
        EXPECT_TRUE(stagedFiles().isEmpty()) << stagedFiles().join(", ").toStdString();
        // Undoes the case that trashed the recording, so that every round ends with it outside the
        // Trash.
        store.setTrashed(recording.id, false);
        EXPECT_EQ(store.loadImage(recording.id)->revisionID, recording.revisionID);
    }
    // Has to be counted before the last purge, which goes through and takes the trashed image with
    // it.
    EXPECT_EQ(column(store, "SELECT count(*) FROM revisions"), QStringList{"2"});
    EXPECT_EQ(purgeRefusal(), std::nullopt) << "no save counts once dropped";
}

TEST_F(ImageStoreVideoEdit, cancellingDuringTheExportLeavesNoFileAndNoRow)
{
    ImageStore store(root(), options());
    // Six seconds at 640 × 480 give the export more to write than the two-second recordings
    // elsewhere, so the stop can arrive while it is still busy.
    const StoredImage recording =
        record(store, {.size = {640, 480}, .seconds = 6, .framesPerSecond = 30, .audioTracks = 1});
    // Declared before the thread that refers to it, so it is destroyed after that thread has been
    // joined.
    std::stop_source stop;
    std::jthread canceller;
    editor.duringExport = [&](const QString& destination, std::stop_token) {
        // The caller cancels once the movie is being written.
        canceller = std::jthread([&stop, destination](std::stop_token finished) {
            while (!finished.stop_requested() && QFileInfo(destination).size() <= 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            stop.request_stop();
        });
    };
    EXPECT_THROW(
        store.saveEditedVideo(recording.id, recording.revisionID.text(), {0, 6, {}, {}}, stop.get_token()),
        CancelledError);
    // Assigning an empty jthread asks the old one to stop and joins it, so the thread is finished
    // before its effects are checked.
    canceller = {};
    EXPECT_TRUE(stop.stop_requested());
    EXPECT_TRUE(stagedFiles().isEmpty()) << stagedFiles().join(", ").toStdString();
    EXPECT_EQ(column(store, "SELECT count(*) FROM revisions"), QStringList{"1"});
    EXPECT_EQ(store.loadImage(recording.id)->revisionID, recording.revisionID);
    // The save no longer counts as running.
    EXPECT_EQ(store.purgeTrash(), 0);
}

TEST_F(ImageStoreVideoEdit, anExportThatDoesNotValidateKeepsTheOriginalAndNoStagedFile)
{
    StoredImage recording;
    {
        // The recording is made by a store with the normal reader, which is closed before the next
        // one opens the same library.
        ImageStore store(root(), options());
        recording = record(store, {.seconds = 2});
    }
    // The export itself succeeds; the save fails because the reader finds nothing usable in the
    // result. The caller still gets the ordinary export error.
    const RefusingStagedMovies reader;
    ImageStore::Options o = options();
    o.movieReader = &reader;
    ImageStore store(root(), o);
    try {
        store.saveEditedVideo(recording.id, recording.revisionID.text(), {0, 1, {}, {}});
        ADD_FAILURE() << "saved";
    } catch (const VideoEditError& error) {
        EXPECT_EQ(error.message(), kExportFailed);
    }
    EXPECT_TRUE(stagedFiles().isEmpty()) << stagedFiles().join(", ").toStdString();
    EXPECT_EQ(store.loadImage(recording.id)->revisionID, recording.revisionID);
}

// Made without an editor or a reader, a store exports nothing and stages nothing; a video edit an earlier run
// left staged waits for a store that can validate it.
TEST_F(ImageStoreVideoEdit, aStoreWithoutMovieRolesRefusesVideoEditsAndLeavesStagedOnesAlone)
{
    StoredImage recording;
    {
        ImageStore store(root(), options());
        recording = record(store, {.seconds = 2});
    }
    ImageStore::Options bare = options();
    // Only the editor is missing at first. That is answered with a logic_error and not a
    // VideoEditError, as it concerns how the store was built and not the video.
    bare.movieEditor = nullptr;
    {
        ImageStore store(root(), bare);
        EXPECT_THROW(store.saveEditedVideo(recording.id, recording.revisionID.text(), {0, 1, {}, {}}),
                     std::logic_error);
        EXPECT_TRUE(stagedFiles().isEmpty()) << stagedFiles().join(", ").toStdString();
        EXPECT_EQ(store.loadImage(recording.id)->revisionID, recording.revisionID);
    }

    // A save killed once its journal is written leaves the journal and the movie in Staging.
    const int status = test::inChildProcess([&] {
        ImageStore::Options o = options();
        o.videoEditPhaseObserver = [](VideoEditPhase reached) {
            if (reached == VideoEditPhase::journalWritten)
                ::raise(SIGKILL);
        };
        ImageStore store(root(), o);
        store.saveEditedVideo(recording.id, recording.revisionID.text(), {0, 1, {}, {}});
        return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    ASSERT_EQ(stagedFiles().size(), 2) << stagedFiles().join(", ").toStdString();
    bare.movieReader = nullptr;
    {
        ImageStore store(root(), bare);
        // Without a reader the staged movie cannot be judged, so preparing neither commits nor
        // removes nor warns, and both files stay.
        store.prepare();
        EXPECT_EQ(store.recordingRecoveryWarnings(), QStringList{});
        EXPECT_EQ(stagedFiles().size(), 2) << stagedFiles().join(", ").toStdString();
        EXPECT_EQ(store.loadImage(recording.id)->revisionID, recording.revisionID);
    }
    // With editor and reader back, preparing finishes the interrupted save: the journal is enough
    // to commit the staged movie as a new revision, although the process that exported it is gone.
    ImageStore store(root(), options());
    store.prepare();
    EXPECT_EQ(store.recordingRecoveryWarnings(), QStringList{});
    EXPECT_TRUE(stagedFiles().isEmpty()) << stagedFiles().join(", ").toStdString();
    EXPECT_NE(store.loadImage(recording.id)->revisionID, recording.revisionID);
}

// The item changes after every early check has passed, so only a check made at the commit itself
// can notice.
TEST_F(ImageStoreVideoEdit, aRefusedCommitLeavesNoRevisionFiles)
{
    ImageStore::Options o = options();
    QString refusedRevision;
    o.videoEditPhaseObserver = [&](VideoEditPhase phase) {
        if (phase != VideoEditPhase::journalWritten)
            return;
        // Another writer moves the item to the Trash between the journal and the commit.
        ScreenshotRepository other(root() + "/library.sqlite");
        other.database().write(
            [](SqliteConnection& c) { c.run(QStringLiteral("UPDATE screenshots SET trashedAt = 1")); });
        // The journal is named after the revision, and ".video-edit.json" has 16 characters, so
        // cutting them off leaves the id. With no journal the text is empty, which the assertion
        // after the save catches.
        refusedRevision = filesBelow(root() + "/Staging").filter(".video-edit.json").value(0).chopped(16);
    };
    ImageStore store(root(), o);
    const StoredImage recording = record(store, {.seconds = 2});
    EXPECT_EQ(codeOf([&] {
                  store.saveEditedVideo(recording.id, recording.revisionID.text(), {0, 1, {}, {}});
              }),
              Code::staleRevision);
    ASSERT_FALSE(refusedRevision.isEmpty());
    // By the order of the phases, poster and movie are in place before the metadata is committed,
    // so a refusal at that point has to take both away again.
    const QStringList files = filesBelow(root());
    EXPECT_FALSE(files.contains("Revisions/" + refusedRevision + ".mp4")) << files.join(", ").toStdString();
    EXPECT_FALSE(files.contains("Posters/" + refusedRevision + ".png")) << files.join(", ").toStdString();
    EXPECT_TRUE(stagedFiles().isEmpty()) << stagedFiles().join(", ").toStdString();
    EXPECT_EQ(column(store, "SELECT count(*) FROM revisions"), QStringList{"1"});
}

// Each round records in a library of its own, kills a child at one point of the save, and then
// opens the library again as the next start would.
TEST_F(ImageStoreVideoEdit, aSaveKilledAnywhereLeavesTheOldOrTheNewRevisionAndNothingStaged)
{
    // The flag tells whether the next start ends on the new revision. The journal is the turning
    // point: killed before it is written, the edit is dropped; killed at any point from there on,
    // it is completed.
    const std::vector<std::pair<std::optional<VideoEditPhase>, bool>> cases = {
        {std::nullopt, false}, // during the export
        {VideoEditPhase::exported, false},
        {VideoEditPhase::journalWritten, true},
        {VideoEditPhase::posterWritten, true},
        {VideoEditPhase::moviePromoted, true},
        {VideoEditPhase::metadataCommitted, true},
    };
    for (const auto& [phase, saved] : cases) {
        // The value -1 stands for the kill during the export, which has no phase of its own, both
        // in the trace and in the folder's name.
        SCOPED_TRACE(phase ? int(*phase) : -1);
        const QString library = folder.file(QString("Killed %1").arg(phase ? int(*phase) : -1));
        StoredImage recording;
        {
            ImageStore store(library, options());
            recording =
                record(store, {.size = {320, 240}, .seconds = 4, .framesPerSecond = 30, .audioTracks = 1});
        }
        const int status = test::inChildProcess([&, phase = phase] {
            ImageStore::Options o = options();
            o.videoEditPhaseObserver = [&](VideoEditPhase reached) {
                // With no phase set this is never equal, so in that case only the thread below
                // ends the child.
                if (reached == phase)
                    ::raise(SIGKILL);
            };
            std::jthread killer;
            if (!phase) {
                editor.duringExport = [&](const QString& destination, std::stop_token) {
                    // Waits for the first bytes of the movie so that the kill falls inside the
                    // export. Raised from this thread, SIGKILL still ends the whole process.
                    killer = std::jthread([destination] {
                        while (QFileInfo(destination).size() <= 0)
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        ::raise(SIGKILL);
                    });
                };
            }
            ImageStore store(library, o);
            // Three seconds from 0.5 to 3.5, less the second cut out between 1 and 2, give the two
            // seconds checked after recovery.
            store.saveEditedVideo(recording.id, recording.revisionID.text(), {0.5, 3.5, {{1, 2}}, {}});
            return 0;
        });
        // The hook refers to a thread object that is local to the child's function, so it must not
        // stay set for the next round.
        editor.duringExport = nullptr;
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

        ImageStore next(library, options());
        // Loading prepares the library, so recovery has already run when the item, the warnings
        // and the files are examined.
        const StoredImage item = *next.loadImage(recording.id);
        EXPECT_TRUE(next.recordingRecoveryWarnings().isEmpty())
            << next.recordingRecoveryWarnings().join("; ").toStdString();
        const QStringList files =
            filesBelow(library).filter(QRegularExpression("^(Staging|Revisions|Posters)/"));
        if (saved) {
            EXPECT_NE(item.revisionID, recording.revisionID);
            EXPECT_NEAR(item.duration.value_or(0), 2, 0.05);
            // The recording's poster carries the item's id and the edit's poster the revision's
            // id, so both remain side by side. The list is sorted because the ids, and with them
            // the order, differ on every run.
            QStringList expected{"Posters/" + item.revisionID.text() + ".png",
                                 "Posters/" + recording.id + ".png",
                                 "Revisions/" + item.revisionID.text() + ".mp4"};
            expected.sort();
            EXPECT_EQ(files, expected);
            EXPECT_EQ(
                column(next, "SELECT sha256 FROM revisions WHERE id = '" + item.revisionID.text() + "'"),
                QStringList{fileSHA256Hex(item.url)});
        } else {
            // Nothing of the edit is left: no staged movie, no revision movie, and no poster other
            // than the recording's own.
            EXPECT_EQ(item.revisionID, recording.revisionID);
            EXPECT_EQ(files, QStringList{"Posters/" + recording.id + ".png"});
        }
    }
}

TEST_F(ImageStoreVideoEdit, recoveryWarnsOnceAboutJournalsItCannotCommitAndKeepsTheirFilesAside)
{
    // Two saves stopped right after their journals.
    StoredImage damaged, unreadable;
    {
        ImageStore store(root(), options());
        damaged = record(store, {.seconds = 2});
        unreadable = record(store, {.seconds = 2});
    }
    // The first journal waits outside the library while the second save runs, whose preparation would
    // commit it.
    const QString aside = folder.file("aside");
    QDir().mkpath(aside);
    for (const StoredImage& item : {damaged, unreadable}) {
        const int status = test::inChildProcess([&] {
            ImageStore::Options o = options();
            o.videoEditPhaseObserver = [](VideoEditPhase reached) {
                if (reached == VideoEditPhase::journalWritten)
                    ::raise(SIGKILL);
            };
            ImageStore store(root(), o);
            store.saveEditedVideo(item.id, item.revisionID.text(), {0, 1, {}, {}});
            return 0;
        });
        ASSERT_TRUE(WIFSIGNALED(status));
        // Both the journal and the movie are moved out, so the second child starts with an empty
        // Staging folder.
        if (item.id == damaged.id) {
            for (const QString& name : QDir(at("Staging")).entryList(QDir::Files))
                ASSERT_TRUE(QFile::rename(at("Staging/" + name), aside + "/" + name));
        }
    }
    // Back in place with no store open in between, so the next start finds two interrupted saves
    // at once.
    for (const QString& name : QDir(aside).entryList(QDir::Files))
        ASSERT_TRUE(QFile::rename(aside + "/" + name, at("Staging/" + name)));
    const QStringList journals = stagedFiles().filter(".video-edit.json");
    ASSERT_EQ(journals.size(), 2);
    QString damagedJournal, unreadableJournal;
    for (const QString& journal : journals) {
        // The journals are named after revisions this process never saw, so the item's id inside
        // the text tells which is which.
        const QByteArray text = [&] {
            QFile file(at(journal));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        (text.contains(damaged.id.toUtf8()) ? damagedJournal : unreadableJournal) = journal;
    }
    // Other bytes in place of one staged movie; the other journal without its digest.
    const QString damagedMovie = damagedJournal.chopped(16) + ".mp4";
    {
        // One appended byte leaves the movie in place, but its digest no longer agrees with the
        // one in the journal.
        QFile movie(at(damagedMovie));
        ASSERT_TRUE(movie.open(QIODevice::Append));
        movie.write("x");
    }
    QByteArray text;
    {
        QFile file(at(unreadableJournal));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        text = file.readAll();
    }
    // The pattern takes the comma along with the member, so what remains is still well-formed JSON
    // that merely lacks a value recovery needs.
    writeFile(at(unreadableJournal),
              QString::fromUtf8(text).remove(QRegularExpression(R"("sha256":"[0-9a-f]+",)")).toUtf8());

    QStringList setAside;
    // Dropping the first 8 characters removes "Staging/", and chopping 16 removes
    // ".video-edit.json". The movie is set aside together with its journal, in the damaged case as
    // well as the unreadable one.
    for (const QString& journal : {damagedJournal, unreadableJournal})
        setAside << "Staging/Quarantine/" + journal.mid(8)
                 << "Staging/Quarantine/" + journal.mid(8).chopped(16) + ".mp4";
    setAside.sort();
    // Set aside at the first start, so the second has nothing left to warn about.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ImageStore store(root(), options());
        store.prepare();
        QStringList warnings = store.recordingRecoveryWarnings();
        warnings.sort();
        QStringList expected;
        if (run == 0) {
            // A warning consists of the journal's file name, the reason and where it was put. Both
            // lists are sorted because the names are random ids.
            expected = {damagedJournal.mid(8) + ": " + kExportFailed + " (set aside in Staging/Quarantine)",
                        unreadableJournal.mid(8) +
                            ": The video edit journal could not be read. (set aside in Staging/Quarantine)"};
            expected.sort();
        }
        EXPECT_EQ(warnings, expected);
        // Neither item moves to the new revision, since a doubtful edit is never committed; both
        // keep the one they had.
        EXPECT_EQ(store.loadImage(damaged.id)->revisionID, damaged.revisionID);
        EXPECT_EQ(store.loadImage(unreadable.id)->revisionID, unreadable.revisionID);
        EXPECT_EQ(stagedFiles(), setAside);
    }
}

TEST_F(ImageStoreVideoEdit, aJournalOfAnItemDeletedForGoodGoesWithItsMovie)
{
    StoredImage recording;
    {
        ImageStore store(root(), options());
        recording = record(store, {.seconds = 2});
    }
    const int status = test::inChildProcess([&] {
        ImageStore::Options o = options();
        o.videoEditPhaseObserver = [](VideoEditPhase reached) {
            if (reached == VideoEditPhase::journalWritten)
                ::raise(SIGKILL);
        };
        ImageStore store(root(), o);
        store.saveEditedVideo(recording.id, recording.revisionID.text(), {0, 1, {}, {}});
        return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(stagedFiles().size(), 2);
    {
        // Deleted for good before the next start.
        ScreenshotRepository repository(root() + "/library.sqlite");
        repository.database().write([&](SqliteConnection& c) {
            c.run(QStringLiteral("DELETE FROM revisions"));
            c.run(QStringLiteral("DELETE FROM screenshots"));
            // This record marks the item as deleted on purpose, which separates it from one whose
            // row is merely absent.
            c.run(QStringLiteral("INSERT INTO deleted_records(id, kind) VALUES (?, 'screenshot')"),
                  recording.id);
        });
    }
    ImageStore store(root(), options());
    store.prepare();
    // The user no longer has the item, so there is nothing to warn about. The list of staged files
    // would show the Quarantine folder too, so the journal and its movie were removed and not set
    // aside.
    EXPECT_TRUE(store.recordingRecoveryWarnings().isEmpty());
    EXPECT_TRUE(stagedFiles().isEmpty()) << stagedFiles().join(", ").toStdString();
    EXPECT_TRUE(filesBelow(root()).filter("Revisions/").isEmpty());
}
