/*
 * Drives a LibraryModel through permanent deletion, trashing, storage figures and the purge at
 * launch, and compares three things: the stored rows, the files on disk and what the model shows.
 * Captures are seeded first through the fixture, then open() builds the model over them with
 * scripted dialog answers and a recording analysis controller. Clean-ups and store operations run
 * asynchronously, so results are read after waiting on cleaningLibrary(), on the activity's
 * operations or on a callback. An answer to a confirmation has to be queued before the call that
 * asks for it.
 */
#include "app/model/LibraryModelFixture.h"
#include "core/editing/ImageEditRecipe.h"
#include "core/library/search/LibrarySearchResult.h"
#include "support/FileModes.h"
#include "support/LibraryAnswers.h"
#include "support/QtPrinting.h"

#include <QFile>
#include <QScopeGuard>
#include <QTest>

using namespace tessary;
using namespace tessary::test;

namespace {

class LibraryModelCleanupTest : public LibraryModelFixture {
protected:
    ScriptedLibraryDialogs answers;
    RecordingAIController analysis;
    // Declared last so that it is destroyed first, while the dialogs and the analysis controller
    // it holds pointers to still exist.
    std::unique_ptr<LibraryModel> model;

    // Settings, hooks and trashed captures that should affect the opening are put in place before
    // this call. Tests read the list as soon as it returns.
    void open()
    {
        markRecognised();
        dialogs = &answers;
        model = std::make_unique<LibraryModel>([&] {
            LibraryModel::Services services{.settings = *settings,
                                            .activity = activity,
                                            .clock = clock,
                                            .folders = folders(),
                                            .timeZone = [] { return QTimeZone::utc(); },
                                            .ai = &analysis,
                                            .dialogs = &answers,
                                            .storeCheckpoints = checkpoints()};
            return services;
        }());
        start(*model);
        // Stopped after the start, because opening the library is what sets the queue running.
        // Left on, it could work on captures while a test counts operations.
        model->ocrQueue().stop();
    }

    // Asks the fixture's store rather than the model, so a list that is out of date cannot pass
    // for a stored result.
    bool inStore(const QString& id) { return seed().loadImage(id).has_value(); }
    // The row must exist, since the optional is read unchecked. Use inStore() for a capture that
    // may have been deleted.
    bool trashedInStore(const QString& id) { return seed().loadImage(id)->trashedAt.has_value(); }
    // Waits until the clean-up under way has ended.
    void waitForCleanup()
    {
        // The flag is raised before confirmCleanup() returns, so calling this straight afterwards
        // cannot mistake a clean-up not yet begun for one that has ended.
        ASSERT_TRUE(waitUntil([&] { return !model->cleanup().cleaningLibrary(); }));
    }
};

} // namespace

TEST_F(LibraryModelCleanupTest, DeletingForGoodAsksFirstThenTakesOneCaptureOrTheWholeTrash)
{
    const StoredImage kept = addCapture(kStart, QStringLiteral("kept"));
    const StoredImage one = addCapture(kStart + -60.0, QStringLiteral("one"));
    const StoredImage other = addCapture(kStart + -120.0, QStringLiteral("other"));
    // Two of three captures are trashed, so that deleting one leaves another to be selected, and
    // emptying the Trash still has something to remove and something to spare.
    seed().setTrashed(one.id, true);
    seed().setTrashed(other.id, true);
    open();
    model->query().setSection(QStringLiteral("Trash"));
    model->selection().setSelectedID(one.id);
    // No figures have been read yet, so those found after the first deletion must come from the
    // clean-up itself.
    ASSERT_EQ(model->storage().storageUsage(), std::nullopt);

    // Cancelled: nothing changes.
    answers.confirmations = {false};
    model->cleanup().confirmCleanup(one.id);
    ASSERT_EQ(answers.asked.size(), 1);
    EXPECT_EQ(answers.asked[0].message, QStringLiteral("Delete permanently?"));
    EXPECT_EQ(
        answers.asked[0].informativeText,
        QStringLiteral("This removes the selected trashed screenshot or all of Trash, including original "
                       "files and edits. This cannot be undone."));
    EXPECT_EQ(answers.asked[0].action, QStringLiteral("Delete Permanently"));
    EXPECT_FALSE(model->cleanup().cleaningLibrary());
    // There is no event to wait for when nothing should happen. Running the event loop for a
    // moment gives a clean-up started by mistake the time to remove the row.
    QTest::qWait(50);
    EXPECT_TRUE(inStore(one.id));

    // The selected trashed capture only: its row and its file go, the figures are read, and the first
    // capture left in the Trash is selected.
    answers.confirmations = {true};
    model->cleanup().confirmCleanup(one.id);
    EXPECT_TRUE(model->cleanup().cleaningLibrary());
    waitForCleanup();
    EXPECT_FALSE(inStore(one.id));
    EXPECT_FALSE(QFile::exists(one.url));
    EXPECT_FALSE(model->item(one.id).has_value());
    EXPECT_TRUE(inStore(other.id));
    ASSERT_TRUE(model->storage().storageUsage().has_value());
    // The other trashed capture still takes up space. Once the whole Trash goes, the same figure
    // must drop to 0, which shows that each clean-up reads the figures anew.
    EXPECT_GT(model->storage().storageUsage()->trashBytes, 0);
    EXPECT_EQ(model->selection().selectedID(), std::optional<QString>(other.id));
    EXPECT_EQ(model->feedback().error(), std::nullopt);

    // No id: the whole Trash, and nothing outside it.
    answers.confirmations = {true};
    model->cleanup().confirmCleanup(std::nullopt);
    waitForCleanup();
    EXPECT_FALSE(inStore(other.id));
    EXPECT_FALSE(QFile::exists(other.url));
    EXPECT_TRUE(inStore(kept.id));
    EXPECT_TRUE(QFile::exists(kept.url));
    EXPECT_EQ(model->storage().storageUsage()->trashBytes, 0);
    EXPECT_TRUE(model->visibleItems().isEmpty());
    EXPECT_EQ(model->selection().selectedID(), std::nullopt);
}

TEST_F(LibraryModelCleanupTest, CapturesAndSearchesGoOnWhileTheTrashsFilesAreDeleted)
{
    const StoredImage kept = addCapture(kStart, QStringLiteral("kept"));
    const StoredImage trashed = addCapture(kStart + -60.0, QStringLiteral("trashed"));
    seed().setTrashed(trashed.id, true);
    // The clean-up is held once its rows are gone, before its files.
    const auto gate = std::make_shared<Gate>();
    // The callback holds the gate by shared ownership, so the gate stays valid for as long as the
    // store may call back. Other phases pass straight through.
    onCleanupPhase = [gate](CleanupPhase phase) {
        if (phase == CleanupPhase::recordsCommitted)
            gate->pass();
    };
    open();
    // Opens the gate on every way out, a failed assertion included. Otherwise the held clean-up
    // would stay blocked while the fixture tears the model down. On the normal path the gate is
    // simply opened twice.
    const auto openAtEnd = qScopeGuard([&] { gate->open(); });
    answers.confirmations = {true};
    model->cleanup().emptyTrash();
    // From here the trashed row is gone and its file is not: the state in which the store has to
    // accept other work.
    ASSERT_TRUE(waitUntil([&] { return gate->reached(); }));

    // A capture and a search, both queued after the clean-up, end while its files are held.
    const std::optional<Outcome<StoredImage>> captured = captureAndSearch(*model, QStringLiteral("kept"));
    ASSERT_TRUE(captured);
    ASSERT_TRUE(captured->succeeded());
    EXPECT_TRUE(inStore(captured->value().id));
    ASSERT_EQ(model->search().searchResults().size(), 1);
    EXPECT_EQ(model->search().searchResults()[0].id(), kept.id);
    // Still cleaning, which proves that the capture and the search finished during the clean-up
    // and not after it.
    EXPECT_TRUE(model->cleanup().cleaningLibrary());
    EXPECT_TRUE(QFile::exists(trashed.url)) << "its file is still there";

    gate->open();
    waitForCleanup();
    EXPECT_FALSE(inStore(trashed.id));
    EXPECT_FALSE(QFile::exists(trashed.url));
    EXPECT_TRUE(QFile::exists(kept.url));
    EXPECT_EQ(model->feedback().error(), std::nullopt);
    EXPECT_FALSE(model->store().isCleaningFiles());
}

TEST_F(LibraryModelCleanupTest, ACleanupIsNotOfferedWhileQuittingBackingUpOrCleaning)
{
    const StoredImage trashed = addCapture(kStart);
    seed().setTrashed(trashed.id, true);
    open();
    // Each case enters a state with begin and leaves it with end, so that all of them can share
    // one opened model.
    struct Case {
        const char* name;
        std::function<void()> begin;
        std::function<void()> end;
    };
    // requestQuit() answers nullopt when quitting is granted and a reason when it has to wait, so
    // the assertion makes sure the quitting state was really entered.
    const Case cases[] = {
        {"quitting", [&] { ASSERT_EQ(activity.requestQuit(), std::nullopt); },
         [&] { activity.cancelQuit(); }},
        {"backing up", [&] { model->feedback().setBackingUp(true); },
         [&] { model->feedback().setBackingUp(false); }},
        {"cleaning", [&] { model->cleanup().setCleaningLibrary(true); },
         [&] { model->cleanup().setCleaningLibrary(false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.begin();
        // A yes is queued although no question is expected: if one were asked, the clean-up would
        // go ahead and the missing row would show it too.
        answers.confirmations = {true};
        model->cleanup().emptyTrash();
        model->cleanup().confirmCleanup(std::nullopt, true);
        EXPECT_TRUE(answers.asked.isEmpty());
        c.end();
        // The unused yes is dropped so that answers do not pile up from case to case.
        answers.confirmations.clear();
    }
    QTest::qWait(50);
    EXPECT_TRUE(inStore(trashed.id));
}

TEST_F(LibraryModelCleanupTest, RemovingPreviousVersionsKeepsOriginalsAndCurrentEditsOfEveryCapture)
{
    const StoredImage first = addCapture(kStart);
    const StoredImage second = addCapture(kStart + -60.0);
    // Each save names the revision it starts from: original, then earlierEdit, then currentEdit.
    // Only the middle one of these three is a previous version.
    const StoredImage earlierEdit =
        seed().saveEditedImage(first.id, first.revisionID.text(), ImageEditRecipe{});
    const StoredImage currentEdit = seed().saveEditedImage(first.id, earlierEdit.revisionID.text(),
                                                           ImageEditRecipe{{}, QRectF(0, 0, 3, 3)});
    // The second capture's single edit is also its current one, so it has nothing to lose.
    const StoredImage onlyEdit =
        seed().saveEditedImage(second.id, second.revisionID.text(), ImageEditRecipe{});
    open();

    // Answers are taken in order: the first call is cancelled, the second goes ahead.
    answers.confirmations = {false, true};
    model->cleanup().confirmCleanup(second.id, true);
    ASSERT_EQ(answers.asked.size(), 1);
    EXPECT_EQ(answers.asked[0].message, QStringLiteral("Remove previous edited versions?"));
    EXPECT_EQ(answers.asked[0].informativeText, QStringLiteral("Earlier edited versions will be removed. "
                                                               "Originals and the current versions stay in "
                                                               "your library."));
    EXPECT_EQ(answers.asked[0].action, QStringLiteral("Remove Previous Versions"));
    EXPECT_TRUE(QFile::exists(earlierEdit.url)) << "cancelled";

    // The id given is not used: every capture loses its earlier edits.
    model->cleanup().confirmCleanup(second.id, true);
    waitForCleanup();
    // This file belongs to the first capture although the second one's id was given, so a clean-up
    // limited to that id would have left it in place.
    EXPECT_FALSE(QFile::exists(earlierEdit.url));
    for (const QString path : {first.url, currentEdit.url, second.url, onlyEdit.url})
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    ASSERT_TRUE(model->storage().storageUsage().has_value());
    EXPECT_EQ(model->storage().storageUsage()->previousEditBytes, 0);
    EXPECT_EQ(model->item(first.id)->url, std::optional<QString>(currentEdit.url));
    EXPECT_EQ(model->feedback().error(), std::nullopt);
}

TEST_F(LibraryModelCleanupTest, TrashingCancelsEachAnalysisFirstAndStopsAtTheFirstFailure)
{
    const StoredImage a = addCapture(kStart, QStringLiteral("a"));
    const StoredImage b = addCapture(kStart + -60.0, QStringLiteral("b"));
    const StoredImage c = addCapture(kStart + -120.0, QStringLiteral("c"));
    open();
    model->feedback().setStatus(QStringLiteral("before"));
    // Makes cancelling fail for the middle capture, so that one comes before the failure and one
    // after it.
    analysis.failingRevision = b.revisionID.text();

    // The ids are given out of order on purpose. The work follows the list, newest first: a is
    // cancelled and trashed, b fails to cancel and stays, c is never tried.
    model->selection().setSelectedIDs({c.id, a.id, b.id});
    ASSERT_EQ(idsOf(model->cleanup().selectedItems()), (QStringList{a.id, b.id, c.id})) << "the list's order";
    model->cleanup().trashSelectedItems();
    ASSERT_TRUE(waitUntil([&] { return activity.operations().isEmpty(); }));

    EXPECT_EQ(analysis.cancelled, QStringList{a.revisionID.text()});
    EXPECT_TRUE(trashedInStore(a.id));
    EXPECT_FALSE(trashedInStore(b.id));
    EXPECT_FALSE(trashedInStore(c.id)) << "not reached";
    EXPECT_EQ(model->feedback().error(),
              std::optional<QString>(QStringLiteral("The analysis could not be cancelled.")));
    // A run that stops halfway reports its error only and leaves the status as it was. What was
    // done before the failure stands, so a is still trashed in both the store and the list.
    EXPECT_EQ(model->feedback().status(), QStringLiteral("before"));
    EXPECT_TRUE(model->item(a.id)->trashedAt.has_value());
    EXPECT_FALSE(model->item(b.id)->trashedAt.has_value());

    // Restoring cancels nothing.
    analysis.cancelled.clear();
    model->cleanup().setTrashed({a.id}, false);
    ASSERT_TRUE(waitUntil([&] { return activity.operations().isEmpty(); }));
    EXPECT_TRUE(analysis.cancelled.isEmpty());
    EXPECT_EQ(model->feedback().status(), QStringLiteral("Restored to library"));
}

TEST_F(LibraryModelCleanupTest, SelectedItemsLeaveOutSamplesTrashedAndHiddenCaptures)
{
    const StoredImage shown = addCapture(kStart, QStringLiteral("shown"));
    const StoredImage trashed = addCapture(kStart + -60.0, QStringLiteral("trashed"));
    seed().setTrashed(trashed.id, true);
    // Samples have to be switched on before opening. Otherwise the sample would be missing from
    // the list anyway, and leaving it out would prove nothing.
    settings->setBool(LibraryPreferences::kShowSamplesKey, true);
    open();
    const QString sample = LibraryItem::samples().constFirst().id;
    model->selection().setSelectedIDs({shown.id, trashed.id, sample});
    EXPECT_EQ(idsOf(model->cleanup().selectedItems()), QStringList{shown.id});
}

TEST_F(LibraryModelCleanupTest, StorageFiguresAndReconciliationReportWhatTheStoreAnswers)
{
    const StoredImage known = addCapture(kStart);
    open();
    model->refreshStorageUsage();
    ASSERT_TRUE(waitUntil([&] { return model->storage().storageUsage().has_value(); }));
    // Strictly more than the capture's original file, so a total that counted this file alone
    // would fail.
    EXPECT_GT(model->storage().storageUsage()->totalBytes, QFile(known.url).size());

    // Nothing to adopt: the status says so all the same.
    model->reconcileOriginals();
    ASSERT_TRUE(waitUntil([&] { return activity.operations().isEmpty(); }));
    EXPECT_EQ(model->feedback().status(), QStringLiteral("Originals reconciled"));
    EXPECT_EQ(model->items().size(), 1);

    // A file copied into Originals under a fresh id becomes a capture.
    model->feedback().setStatus(QString());
    // The file's base name is what becomes the capture's id, here an upper-case UUID without
    // braces, so the test can look the new item up by it.
    const QString stray = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    writeFile(imageRoot() + QStringLiteral("/Originals/2024/05/") + stray + QStringLiteral(".png"),
              pngOf(5, 5));
    model->reconcileOriginals();
    // The operation is registered before the call returns. Without that, the wait below could end
    // before the reconciliation had begun.
    EXPECT_EQ(activity.operations().values(), QStringList{QString(ApplicationActivity::libraryOperation)});
    ASSERT_TRUE(waitUntil([&] { return activity.operations().isEmpty(); }));
    // The status was emptied before this pass, so these words cannot be left over from the first
    // one.
    EXPECT_EQ(model->feedback().status(), QStringLiteral("Originals reconciled"));
    EXPECT_TRUE(model->item(stray).has_value());
    EXPECT_EQ(model->feedback().error(), std::nullopt);
}

TEST_F(LibraryModelCleanupTest, AFailedRefreshKeepsTheFiguresAndShowsWhy)
{
    // A restored library that is gone fails every store call without making anything.
    settings->setString(QStringLiteral("restoredLibraryRoot"), folder.file(QStringLiteral("Gone")));
    open();
    // Set by hand, because no read can succeed here. The values only need to be recognisable
    // afterwards.
    model->storage().setStorageUsage(
        LibraryStorageUsage{.totalBytes = 7, .trashBytes = 2, .previousEditBytes = 1});
    // Opening fails on the same absent library, so its error is cleared first: the one checked
    // below must come from the refresh. The callback is expected on failure too.
    model->feedback().setError(std::nullopt);
    bool done = false;
    model->refreshStorageUsage([&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_TRUE(model->feedback().error().has_value());
    EXPECT_TRUE(model->feedback().error()->contains(QStringLiteral("is not available")));
    EXPECT_EQ(model->storage().storageUsage()->totalBytes, 7);
    EXPECT_EQ(model->storage().storageUsage()->trashBytes, 2);
}

TEST_F(LibraryModelCleanupTest, ALaunchPurgeThatLeavesAFileBehindStillTakesItsCapturesOffTheList)
{
    const StoredImage kept = addCapture(kStart, QStringLiteral("kept"));
    // Forty days is longer than any month, so this original lands in another month's folder than
    // the kept one. The next check makes sure of it, since the whole folder is about to be locked.
    const StoredImage old = addCapture(kStart + -40 * 86400.0, QStringLiteral("old"));
    ASSERT_NE(QFileInfo(old.url).absolutePath(), QFileInfo(kept.url).absolutePath());
    seed().setTrashed(old.id, true);
    // The date is written straight into the row, as whole seconds: trashed 31 days before kStart
    // with 30 days of retention, so it is one day overdue.
    execute(QStringLiteral("UPDATE screenshots SET trashedAt = %1 WHERE id = '%2'")
                .arg((kStart + -31 * 86400.0).unixSeconds, 0, 'f', 0)
                .arg(old.id));
    settings->setInteger(QStringLiteral("trashRetentionDays"), 30);
    // Stays in force until the end of the test, so it covers the purge that runs inside open().
    UndeletableFolder hold(QFileInfo(old.url).absolutePath());
    if (!hold.held())
        GTEST_SKIP() << "no folder here can be kept from removals";
    open();
    // The row goes even though its file could not, and the error names the file left behind.
    EXPECT_FALSE(inStore(old.id));
    EXPECT_FALSE(model->item(old.id).has_value());
    EXPECT_TRUE(model->item(kept.id).has_value());
    ASSERT_TRUE(model->feedback().error().has_value());
    EXPECT_TRUE(model->feedback().error()->contains(QFileInfo(old.url).fileName()));
}
