/*
 * Checks what happens when an edited screenshot is saved: a new revision is stored, selected and
 * copied, and earlier edits are tidied away. The fixture puts two captures in the library, starts
 * a model on it and saves through editedRevisions, whose callback gets the failure or null. seed()
 * works on the library beside the model, so a test can change it unnoticed and read back what is
 * really stored. A refused save must leave store, selection, status and clipboard alone, while
 * trouble after storing appears in the feedback and does not fail the save.
 */
#include "app/capture/ClipboardPrograms.h"
#include "app/model/LibraryModelFixture.h"
#include "core/capture/ClipboardService.h"
#include "core/common/UserMessage.h"
#include "core/editing/ImageEditError.h"
#include "platform/qt/SystemClipboard.h"
#include "support/QtPrinting.h"

#include <QDir>
#include <QFile>
#include <QImage>

using namespace Qt::Literals::StringLiterals;

namespace tessary::test {
namespace {

const QString kSaving = u"Wait for the edited screenshot to finish saving."_s;
const QString kStale = u"This image changed or was moved to Trash. Reopen it before editing."_s;

// A clipboard that takes nothing, as one whose owner has gone away.
class RefusingClipboard final : public Clipboard {
public:
    qint64 changeCount() const override { return 0; }
    bool ownsContent() const override { return false; }
    std::optional<QByteArray> data(const QString&) override { return std::nullopt; }
    // Refuses by answering false and not by throwing, which the save has to report in its status.
    bool write(const ClipboardItem&) override { return false; }
    void clearContents() override {}
};

// A 3 by 3 redaction whose x tells one edit from another: redaction(1) covers (1, 1) to (4, 4).
ImageEditRecipe redaction(qreal x)
{
    return ImageEditRecipe{
        .annotations = {ImageAnnotation{
            .kind = ImageAnnotation::Kind::redact, .start = {x, 1}, .end = {x + 3, 4}, .text = {}}},
        .crop = std::nullopt};
}

class EditedRevisionsTest : public LibraryModelFixture {
protected:
    std::unique_ptr<LibraryModel> model;
    SystemClipboard clipboard;
    StoredImage capture;
    StoredImage other;

    // The captures are added before the model is made and started, so that its first load finds
    // them.
    void open()
    {
        capture = addCapture(kStart, u"edited"_s);
        other = addCapture(kStart + -60.0, u"other"_s);
        markRecognised();
        model = makeModel();
        start(*model);
    }

    // Saves and waits for the answer; answers the failure, if any.
    std::exception_ptr save(const LibraryItem& item, const ImageEditRecipe& recipe, Clipboard& board)
    {
        bool answered = false;
        std::exception_ptr failure;
        model->editedRevisions().saveEditedImage(item, recipe, board, [&](std::exception_ptr answer) {
            // Fails the test if a second answer arrives during the wait.
            EXPECT_FALSE(answered);
            failure = answer;
            answered = true;
        });
        EXPECT_TRUE(waitUntil([&] { return answered; }));
        return failure;
    }
    std::exception_ptr save(const ImageEditRecipe& recipe)
    {
        // The item is looked up at each call and so carries the revision the model knows at that
        // moment, which may be older than the stored one.
        return save(*model->item(capture.id), recipe, clipboard);
    }

    // Lists the stored edits. Captures that were not edited add nothing here, so the number of
    // files is the number of edits still kept.
    QStringList revisionFiles() const
    {
        return QDir(imageRoot() + u"/Revisions"_s).entryList(QDir::Files, QDir::Name);
    }
};

TEST_F(EditedRevisionsTest, StoresSelectsAndCopiesTheNewRevisionHoldingOffQuittingMeanwhile)
{
    open();
    // Two images are selected at first, so the save has to narrow the selection down to the edited
    // one.
    model->selection().setSelectedIDs({capture.id, other.id});
    bool answered = false;
    std::exception_ptr failure;
    model->editedRevisions().saveEditedImage(*model->item(capture.id), redaction(1), clipboard,
                                             [&](std::exception_ptr answer) {
                                                 failure = answer;
                                                 answered = true;
                                             });
    // Looked at before the event loop runs again: the operation must be registered by the time
    // saveEditedImage returns, or quitting could slip in between.
    EXPECT_EQ(activity.operations().values(), QStringList{kSaving});
    // requestQuit answers the reason for holding off, here the text of the running operation.
    EXPECT_EQ(activity.requestQuit(), kSaving);
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    EXPECT_EQ(failure, nullptr);
    EXPECT_TRUE(activity.operations().isEmpty());

    // Read from the library itself, so that the model is compared with what was stored and not
    // with its own idea of it.
    const StoredImage saved = *seed().loadImage(capture.id);
    EXPECT_NE(saved.revisionID, capture.revisionID);
    EXPECT_EQ(model->item(capture.id)->revisionID, saved.revisionID);
    EXPECT_EQ(model->item(capture.id)->url, saved.url);
    EXPECT_EQ(model->selection().selectedID(), capture.id);
    EXPECT_EQ(model->selection().selectedIDs(), QSet<QString>{capture.id});
    EXPECT_EQ(model->feedback().status(), u"Edited image saved & copied"_s);
    EXPECT_EQ(model->feedback().error(), std::nullopt);
    const std::optional<QByteArray> pasted = xclip::paste(ClipboardService::pngType);
    ASSERT_TRUE(pasted.has_value());
    QFile file(saved.url);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Both pictures are decoded and brought to one format, so differences in encoding do not
    // matter.
    EXPECT_EQ(QImage::fromData(*pasted).convertToFormat(QImage::Format_ARGB32),
              QImage::fromData(file.readAll()).convertToFormat(QImage::Format_ARGB32));
}

TEST_F(EditedRevisionsTest, RefusedSavesWriteNothingAndSelectNothing)
{
    open();
    model->selection().setSelectedID(other.id);
    const QString status = model->feedback().status();
    const qint64 changes = clipboard.changeCount();

    // Without a revision the save fails rather than returning as if saved: the editor would close.
    LibraryItem withoutRevision = *model->item(capture.id);
    withoutRevision.revisionID.reset();
    EXPECT_EQ(userMessage(save(withoutRevision, redaction(1), clipboard)), kStale);

    // Edited elsewhere after the list was read.
    seed().saveEditedImage(capture.id, capture.revisionID.text(), redaction(2));
    const QString elsewhere = seed().loadImage(capture.id)->revisionID.text();
    // The model has not reloaded, so its item still names the revision that the edit above
    // replaced.
    EXPECT_EQ(userMessage(save(redaction(3))), kStale);

    // While quitting: a cancellation, shown as nothing.
    ASSERT_EQ(activity.requestQuit(), std::nullopt);
    LibraryItem current = *model->item(capture.id);
    // With the stored revision filled in, the item is no longer stale, so the refusal can come
    // from quitting alone.
    current.revisionID = elsewhere;
    const std::exception_ptr cancelled = save(current, redaction(4), clipboard);
    ASSERT_NE(cancelled, nullptr);
    EXPECT_THROW(std::rethrow_exception(cancelled), CancelledError);
    activity.cancelQuit();

    EXPECT_EQ(seed().loadImage(capture.id)->revisionID, elsewhere);
    // The one file is the edit made elsewhere; the three refused saves added none.
    EXPECT_EQ(revisionFiles().size(), 1);
    EXPECT_EQ(model->selection().selectedID(), other.id);
    EXPECT_EQ(model->feedback().status(), status);
    EXPECT_EQ(clipboard.changeCount(), changes);
    EXPECT_TRUE(activity.operations().isEmpty());
}

TEST_F(EditedRevisionsTest, EarlierEditsGoUnlessKeptOrWhileABackupOrCleanUpRuns)
{
    // Each row sets at most one of the three reasons for keeping an earlier edit, so each has to
    // be enough by itself. With none set, the edit goes.
    struct Case {
        const char* name;
        bool keep;
        bool backingUp;
        bool cleaning;
        bool earlierEditStays;
    };
    open();
    for (const Case& c :
         {Case{"kept", true, false, false, true}, Case{"removed", false, false, false, false},
          Case{"backing up", false, true, false, true}, Case{"cleaning", false, false, true, true}}) {
        SCOPED_TRACE(c.name);
        const StoredImage fresh = addCapture(kStart + 10.0, QString::fromLatin1(c.name));
        const StoredImage earlier = seed().saveEditedImage(fresh.id, fresh.revisionID.text(), redaction(1));
        bool reloaded = false;
        // The earlier edit was made beside the model. Without this reload the save below would be
        // refused as stale.
        model->reloadAllItems([&] { reloaded = true; });
        ASSERT_TRUE(waitUntil([&] { return reloaded; }));
        model->preferences().setKeepPreviousEdits(c.keep);
        model->feedback().setBackingUp(c.backingUp);
        model->cleanup().setCleaningLibrary(c.cleaning);

        EXPECT_EQ(save(*model->item(fresh.id), redaction(5), clipboard), nullptr);
        EXPECT_EQ(QFile::exists(earlier.url), c.earlierEditStays);
        EXPECT_TRUE(QFile::exists(seed().loadImage(fresh.id)->url));
        // The file of the capture itself stays in every case, even when the edit between is
        // removed.
        EXPECT_TRUE(QFile::exists(fresh.url));
        // Both flags are put back, or they would carry over into the next case and protect its
        // earlier edit.
        model->feedback().setBackingUp(false);
        model->cleanup().setCleaningLibrary(false);
    }
}

TEST_F(EditedRevisionsTest, OnceStoredTheSaveStandsWhateverFollowsFails)
{
    open();
    // Gives the later save an earlier edit to remove.
    seed().saveEditedImage(capture.id, capture.revisionID.text(), redaction(1));
    model->reloadAllItems();
    ASSERT_TRUE(waitUntil([&] { return model->item(capture.id)->revisionID != capture.revisionID; }));
    model->preferences().setKeepPreviousEdits(false);
    model->selection().setSelectedID(other.id);

    // The store refuses to delete while it counts a backup the model does not know of.
    {
        // The hold lasts until the end of this block, so it covers the whole save and is gone
        // before the second one.
        ImageStore::OperationHold backup = model->store().beginBackup();
        EXPECT_EQ(save(redaction(2)), nullptr);
    }
    EXPECT_EQ(model->feedback().error(), u"Wait for the library backup to finish before deleting files."_s);
    const StoredImage saved = *seed().loadImage(capture.id);
    EXPECT_EQ(model->item(capture.id)->revisionID, saved.revisionID);
    EXPECT_EQ(model->selection().selectedID(), capture.id);
    EXPECT_EQ(model->feedback().status(), u"Edited image saved & copied"_s);
    // Two edits remain, the new one and the earlier one that could not be deleted.
    EXPECT_EQ(revisionFiles().size(), 2);

    // Cleared so that the check for no error below speaks of the second save and not of the first.
    model->feedback().setError(std::nullopt);
    model->selection().setSelectedID(other.id);
    RefusingClipboard refusing;
    EXPECT_EQ(save(*model->item(capture.id), redaction(3), refusing), nullptr);
    EXPECT_EQ(model->feedback().status(), u"Edited image saved \u2022 clipboard copy failed"_s);
    // The hold is gone, so tidying up raises no error, and the failed copy is told in the status
    // alone.
    EXPECT_EQ(model->feedback().error(), std::nullopt);
    EXPECT_NE(seed().loadImage(capture.id)->revisionID, saved.revisionID);
    EXPECT_EQ(model->item(capture.id)->revisionID, seed().loadImage(capture.id)->revisionID);
    EXPECT_EQ(model->selection().selectedID(), capture.id);
    EXPECT_TRUE(activity.operations().isEmpty());
}

} // namespace
} // namespace tessary::test
