/*
 * Checks that saving an edited video stores a new version, refuses stale or impossible edits
 * without leaving traces, and does not hold up other work. The tests call saveEditedVideo on the
 * model and get the answer through a callback: a null exception pointer for success, the failure
 * otherwise. They then compare the model's items, selection and status with what seed() reads from
 * the store. The fixture's open() comes before any save, since it fills the store and starts the
 * model; the hook on the export's phases is set before open().
 */
#include "app/model/LibraryModelFixture.h"
#include "core/common/UserMessage.h"
#include "core/editing/VideoEditRecipe.h"
#include "core/library/maintenance/LibraryMaintenanceError.h"
#include "core/library/search/LibrarySearchResult.h"
#include "core/recording/RecordingSession.h"
#include "support/MovieFixtures.h"
#include "support/MovieProbe.h"
#include "support/QtPrinting.h"

#include <QDir>
#include <QScopeGuard>

using namespace Qt::Literals::StringLiterals;

namespace tessary::test {
namespace {

// Serves both as the name of the running operation and as the answer to a quit request while the
// save runs.
const QString kVideoSaving = u"Wait for the edited video to finish saving."_s;
// The same text is expected for an item without a revision and for one whose revision is no longer
// the stored one.
const QString kVideoStale = u"This video changed or was moved to Trash. Reopen it before editing."_s;

class EditedVideoRevisionsTest : public LibraryModelFixture {
protected:
    std::unique_ptr<LibraryModel> model;
    StoredImage recording;
    StoredImage other;

    void open()
    {
        // The store is filled before the model is made and started, so the recording and the other
        // capture are there from the model's first read. The movie is written to the session's URL
        // before the session is saved as a recording.
        const RecordingSession session = seed().beginRecording(false, false, std::nullopt);
        movies::writeMovie(session.url.toLocalFile(), {.size = {160, 120}, .seconds = 3});
        recording = seed().saveRecording(session);
        other = addCapture(kStart, u"other"_s);
        markRecognised();
        model = makeModel();
        start(*model);
    }

    // Saves and waits for the answer; answers the failure, if any.
    std::exception_ptr save(const LibraryItem& item, const VideoEditRecipe& recipe)
    {
        // The callback writes to these two locals by reference, so it has to run before save()
        // returns; the wait below is what ensures that.
        bool answered = false;
        std::exception_ptr failure;
        model->editedRevisions().saveEditedVideo(item, recipe, [&](std::exception_ptr answer) {
            // Fails if the callback is called a second time.
            EXPECT_FALSE(answered);
            failure = answer;
            answered = true;
        });
        EXPECT_TRUE(waitUntil([&] { return answered; }));
        return failure;
    }

    // Counts files, not folders, so a test can tell whether a refused save left a movie behind.
    QStringList revisionFiles() const
    {
        return QDir(imageRoot() + u"/Revisions"_s).entryList(QDir::Files, QDir::Name);
    }
};

TEST_F(EditedVideoRevisionsTest, StoresReloadsAndSelectsTheNewVersionHoldingOffQuittingMeanwhile)
{
    open();
    // Two items are selected, so the single selected one at the end can only come from the save.
    model->selection().setSelectedIDs({recording.id, other.id});
    bool answered = false;
    std::exception_ptr failure;
    // Keeping seconds 1 to 3 of the 3 second movie leaves 2 seconds, the duration checked below.
    model->editedRevisions().saveEditedVideo(*model->item(recording.id),
                                             {.start = 1, .end = 3, .cuts = {}, .crop = {}},
                                             [&](std::exception_ptr answer) {
                                                 failure = answer;
                                                 answered = true;
                                             });
    // Looked at right after the call, with no waiting in between: the operation must be registered
    // before saveEditedVideo returns, or a quit could slip in first.
    EXPECT_EQ(activity.operations().values(), QStringList{kVideoSaving});
    // A refused quit answers with the text of what holds it; a granted one answers nullopt, as in
    // the next test.
    EXPECT_EQ(activity.requestQuit(), kVideoSaving);
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    EXPECT_EQ(failure, nullptr);
    EXPECT_TRUE(activity.operations().isEmpty());

    // Read from the store itself, so the checks below show that the model reloaded its item and
    // did not keep the old revision and URL.
    const StoredImage saved = *seed().loadImage(recording.id);
    EXPECT_NE(saved.revisionID, recording.revisionID);
    EXPECT_EQ(model->item(recording.id)->revisionID, saved.revisionID);
    EXPECT_EQ(model->item(recording.id)->url, saved.url);
    // The duration is checked twice: as the model lists it, and as probed from the saved movie.
    EXPECT_NEAR(*model->item(recording.id)->duration, 2, 0.05);
    EXPECT_NEAR(movies::probe(saved.url).duration, 2, 0.05);
    EXPECT_EQ(model->selection().selectedIDs(), QSet<QString>{recording.id});
    // A middle dot, not the bullet of the other status texts.
    EXPECT_EQ(model->feedback().status(), u"Edited video saved \u00B7 Original retained"_s);
}

TEST_F(EditedVideoRevisionsTest, RefusedSavesWriteNothingAndSelectNothing)
{
    open();
    model->selection().setSelectedID(other.id);
    // Kept to prove at the end that no refusal touched the status text.
    const QString status = model->feedback().status();

    LibraryItem withoutRevision = *model->item(recording.id);
    withoutRevision.revisionID.reset();
    EXPECT_EQ(userMessage(save(withoutRevision, {.start = 0, .end = 1, .cuts = {}, .crop = {}})),
              kVideoStale);

    // Edited elsewhere after the list was read.
    seed().saveEditedVideo(recording.id, recording.revisionID.text(),
                           {.start = 0, .end = 2, .cuts = {}, .crop = {}});
    // This direct save went past the model, whose item still names the first revision. The next
    // save therefore carries a revision that differs from the stored one.
    const QString elsewhere = seed().loadImage(recording.id)->revisionID.text();
    EXPECT_EQ(userMessage(save(*model->item(recording.id), {.start = 0, .end = 1, .cuts = {}, .crop = {}})),
              kVideoStale);

    // A recipe the export refuses.
    LibraryItem current = *model->item(recording.id);
    // With the stored revision filled in, the item is no longer stale, so the refusal can only be
    // about the recipe. Its crop is 1 × 1, under the 2 × 2 minimum.
    current.revisionID = elsewhere;
    EXPECT_EQ(userMessage(save(current, {.start = 0, .end = 1, .cuts = {}, .crop = QRectF(0, 0, 1, 1)})),
              u"Choose a crop inside the video that is at least 2 × 2 pixels."_s);

    // While quitting: a cancellation, shown as nothing.
    ASSERT_EQ(activity.requestQuit(), std::nullopt);
    // The refusal arrives through the callback like the other failures; saveEditedVideo itself
    // does not throw it.
    const std::exception_ptr cancelled = save(current, {.start = 0, .end = 1, .cuts = {}, .crop = {}});
    ASSERT_NE(cancelled, nullptr);
    EXPECT_THROW(std::rethrow_exception(cancelled), CancelledError);
    activity.cancelQuit();

    EXPECT_EQ(seed().loadImage(recording.id)->revisionID, elsewhere);
    // The one file comes from the direct save through seed(). The four refused calls, two stale,
    // one with a bad crop and one while quitting, add none.
    EXPECT_EQ(revisionFiles().size(), 1);
    EXPECT_EQ(model->selection().selectedID(), other.id);
    EXPECT_EQ(model->feedback().status(), status);
    EXPECT_TRUE(activity.operations().isEmpty());
}

TEST_F(EditedVideoRevisionsTest, CapturesAndSearchesGoOnWhileTheExportRuns)
{
    // The export is held once its movie is written, before its commit.
    const auto gate = std::make_shared<Gate>();
    // The hook holds the gate by shared pointer, so the gate outlives this test's own reference if
    // the export still uses it. It must be in place before open() builds the model.
    onVideoEditPhase = [gate](VideoEditPhase phase) {
        if (phase == VideoEditPhase::exported)
            gate->pass();
    };
    open();
    // A failed ASSERT returns from the test at once. Without this guard the export would then stay
    // blocked at the gate.
    const auto openAtEnd = qScopeGuard([&] { gate->open(); });
    bool answered = false;
    std::exception_ptr failure;
    model->editedRevisions().saveEditedVideo(*model->item(recording.id),
                                             {.start = 0, .end = 2, .cuts = {}, .crop = {}},
                                             [&](std::exception_ptr answer) {
                                                 failure = answer;
                                                 answered = true;
                                             });
    // From here on the export is known to stand at the gate, so what follows really runs beside
    // it.
    ASSERT_TRUE(waitUntil([&] { return gate->reached(); }));

    // A capture and a search, both queued after the save, end while its export is still held.
    const std::optional<Outcome<StoredImage>> captured = captureAndSearch(*model, u"other"_s);
    ASSERT_TRUE(captured);
    EXPECT_FALSE(answered);
    ASSERT_TRUE(captured->succeeded());
    EXPECT_TRUE(seed().loadImage(captured->value().id).has_value());
    ASSERT_EQ(model->search().searchResults().size(), 1);
    EXPECT_EQ(model->search().searchResults()[0].id(), other.id);
    // The movie is exported but not committed, so the store still names the original revision.
    EXPECT_EQ(seed().loadImage(recording.id)->revisionID, recording.revisionID);
    // Still a running edit: clean-ups are refused meanwhile.
    EXPECT_THROW(model->store().purgeTrash(), LibraryMaintenanceError);

    // Lets the export go on to its commit; the new revision must be readable once the answer is
    // in.
    gate->open();
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    EXPECT_EQ(failure, nullptr);
    const StoredImage saved = *seed().loadImage(recording.id);
    EXPECT_NE(saved.revisionID, recording.revisionID);
    EXPECT_NEAR(movies::probe(saved.url).duration, 2, 0.05);
    EXPECT_TRUE(activity.operations().isEmpty());
}

} // namespace
} // namespace tessary::test
