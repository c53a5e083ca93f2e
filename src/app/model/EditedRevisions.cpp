/*
 * Saves an edited image or video as a new revision and brings the library up to date with it. Each
 * save is a chain of steps: wait for the running detail writes, store the edit, reload its
 * capture, then select it, set the status and call done. Small adapters turn the callbacks of the
 * storage and the model into Pending values so that the steps can be chained. The last step takes
 * the whole Outcome, so a failure of an earlier step arrives there. An operation lease is held
 * from the start and given up just before done.
 */
#include "app/model/EditedRevisions.h"

#include "app/model/DetailWrites.h"
#include "app/model/LibraryCleanup.h"
#include "app/model/LibraryFeedback.h"
#include "app/model/LibraryPreferences.h"
#include "app/model/LibrarySelection.h"
#include "app/model/LibraryStorage.h"
#include "core/ai/AIController.h"
#include "core/capture/ClipboardService.h"
#include "core/common/FileReader.h"
#include "core/editing/ImageEditError.h"
#include "core/editing/VideoEditError.h"
#include "core/library/store/ImageStore.h"
#include "core/library/store/VideoEditSave.h"
#include "core/lifecycle/ApplicationActivity.h"
#include "platform/common/Error.h"

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace tessary {

namespace {

// Larger files are not put on the clipboard.
constexpr qint64 kReadBackLimit = qint64(1) << 30;

// What followed the commit of a new revision on the store's thread.
struct EditSaveAfterCommit {
    // A null removalFailure means that the removal went well, was not asked for or was not
    // reached; empty bytes mean that there is nothing to copy.
    QString id;
    std::exception_ptr removalFailure{};
    std::optional<QByteArray> bytes{};
};

// A stored edit once its capture has been read again.
struct EditSaveResult {
    QString id;
    bool copied = false;
};

// The model's callbacks, as steps of a chain.
Pending<void> editSaveMetadataWritten(DetailWrites& writes)
{
    // Finishes at once when no detail write is under way. The promise is captured by copy, since
    // this function may return before the writer has ended.
    Promise<void> written;
    writes.whenMetadataWritten([written] { written.finish(Outcome<void>::success()); });
    return written.pending();
}

// T is what work returns for a store, without reference or const, so the next step of the chain
// gets the type the storage answers with.
template <class Work> auto editSaveOnStore(LibraryStorage& storage, QObject* context, Work&& work)
{
    using T = std::remove_cvref_t<std::invoke_result_t<Work&, ImageStore&>>;
    Promise<T> answered;
    storage.onStore(context, std::forward<Work>(work),
                    [answered](Outcome<T> outcome) { answered.finish(std::move(outcome)); });
    return answered.pending();
}

// What first returns is handed by reference to last, so something begun in one turn on the store
// can be completed in another; the video save passes its VideoEditSave this way.
template <class First, class Middle, class Last>
auto editSaveAroundLongWork(LibraryStorage& storage, QObject* context, First&& first, Middle&& middle,
                            Last&& last)
{
    using Answer = std::remove_cvref_t<std::invoke_result_t<First&, ImageStore&>>;
    using T = std::remove_cvref_t<std::invoke_result_t<Last&, ImageStore&, Answer&>>;
    Promise<T> answered;
    storage.onStoreAroundLongWork(context, std::forward<First>(first), std::forward<Middle>(middle),
                                  std::forward<Last>(last),
                                  [answered](Outcome<T> outcome) { answered.finish(std::move(outcome)); });
    return answered.pending();
}

// Answers value once the capture has been read again.
template <class Value> Pending<Value> editSaveReloaded(LibraryParts& parts, const QString& id, Value value)
{
    Promise<Value> read;
    parts.reloadItems({id},
                      [read, value = std::move(value)] { read.finish(Outcome<Value>::success(value)); });
    return read.pending();
}

// Removes the earlier edits when asked and reads the new file back for the clipboard. The revision is
// stored already, so nothing here fails the save: a failure of its own only leaves the result empty.
Pending<EditSaveAfterCommit> editSaveAfterCommit(LibraryStorage& storage, QObject* context,
                                                 const StoredImage& image, bool removePrevious)
{
    Promise<EditSaveAfterCommit> done;
    storage.onStore(
        context,
        [id = image.id, path = image.url.toString(), removePrevious](ImageStore& store) {
            EditSaveAfterCommit after{.id = id, .removalFailure = {}, .bytes = {}};
            if (removePrevious) {
                // Caught on its own, so that after a failed removal the new file is still read.
                try {
                    store.removePreviousEdits(id);
                } catch (...) {
                    after.removalFailure = std::current_exception();
                }
            }
            try {
                after.bytes = FileReader::readAll(path, kReadBackLimit);
            } catch (...) {
                // Only the copy misses it.
            }
            return after;
        },
        [done, id = image.id](Outcome<EditSaveAfterCommit> outcome) {
            // Even when the store's work failed as a whole, this answers with success carrying
            // only the id, so the chain goes on to the reload.
            done.finish(Outcome<EditSaveAfterCommit>::success(
                outcome.succeeded() ? std::move(outcome).value()
                                    : EditSaveAfterCommit{.id = id, .removalFailure = {}, .bytes = {}}));
        });
    return done.pending();
}

} // namespace

EditedRevisions::EditedRevisions(LibraryParts parts, LibraryCleanup& cleanup, ApplicationActivity& activity,
                                 QObject* parent)
    : QObject(parent)
    , m_parts(std::move(parts))
    , m_cleanup(cleanup)
    , m_activity(activity)
{}

void EditedRevisions::saveEditedImage(const LibraryItem& item, const ImageEditRecipe& recipe,
                                      Clipboard& clipboard, Completion done)
{
    // Stays false when runOperation() returns without having called back; done then gets a
    // cancellation below, so the caller is not left waiting.
    bool registered = false;
    m_activity.runOperation(QString(ApplicationActivity::editedScreenshotSaving), [&](OperationLease held) {
        registered = true;
        // The chain outlives this callback, so its last step keeps a share of the lease. The id,
        // the revision and the recipe are copied into the steps for the same reason.
        auto lease = std::make_shared<OperationLease>(std::move(held));
        // Returning quietly here would close the editor as if saved and lose every mark.
        if (!item.revisionID) {
            lease->release();
            done(std::make_exception_ptr(ImageEditError(ImageEditError::Code::staleRevision)));
            return;
        }
        editSaveMetadataWritten(m_parts.detailWrites)
            .then(this,
                  [this, id = item.id, revision = item.revisionID.text(), recipe] {
                      // Analysis of the revision being edited is cancelled before the store is
                      // asked for the new one, which is queued for analysis once it exists.
                      m_parts.ai.cancelAnalysis(revision);
                      return editSaveOnStore(m_parts.storage, this,
                                             [id, revision, recipe](ImageStore& store) {
                                                 return store.saveEditedImage(id, revision, recipe);
                                             });
                  })
            .then(this,
                  [this](const StoredImage& image) {
                      m_parts.ai.enqueueAnalysis(image.id);
                      // Earlier edits go only when all three conditions hold: while a backup or a
                      // cleanup runs they stay, even if the preference is not to keep them.
                      const bool removePrevious = !m_parts.preferences.keepPreviousEdits() &&
                                                  !m_parts.feedback.backingUp() &&
                                                  !m_cleanup.cleaningLibrary();
                      // From here on the revision is stored: whatever fails, the save has succeeded, so a
                      // retry neither fails as stale nor stores the edit twice.
                      return editSaveAfterCommit(m_parts.storage, this, image, removePrevious);
                  })
            .then(this,
                  [this, &clipboard](const EditSaveAfterCommit& after) {
                      // A failed removal is reported but does not end the chain. The clipboard is
                      // captured by reference, so it must live at least until this step has run.
                      if (after.removalFailure)
                          m_parts.feedback.reportFailure(after.removalFailure);
                      const bool copied = after.bytes && ClipboardService::copyImage(*after.bytes, clipboard);
                      return editSaveReloaded(m_parts, after.id,
                                              EditSaveResult{.id = after.id, .copied = copied});
                  })
            .then(this, [this, done, lease](Outcome<EditSaveResult> outcome) {
                if (outcome.succeeded()) {
                    const EditSaveResult& saved = outcome.value();
                    m_parts.selection.setSelectedID(saved.id);
                    m_parts.feedback.setStatus(
                        saved.copied ? QStringLiteral("Edited image saved & copied")
                                     : QStringLiteral("Edited image saved \u2022 clipboard copy failed"));
                }
                lease->release();
                done(outcome.error());
            });
    });
    if (!registered)
        done(std::make_exception_ptr(CancelledError()));
}

// Unlike the image save, this one asks for no analysis, no removal of earlier edits and no
// clipboard copy, but it can be stopped through cancelVideoSaves().
void EditedRevisions::saveEditedVideo(const LibraryItem& item, const VideoEditRecipe& recipe, Completion done)
{
    bool registered = false;
    m_activity.runOperation(QString(ApplicationActivity::editedVideoSaving), [&](OperationLease held) {
        registered = true;
        auto lease = std::make_shared<OperationLease>(std::move(held));
        if (!item.revisionID) {
            lease->release();
            done(std::make_exception_ptr(VideoEditError(VideoEditError::Code::staleRevision)));
            return;
        }
        // The token is taken once, at the start, so a cancellation reaches the saves already begun
        // and not those started afterwards.
        const std::stop_token stop = m_videoSaveStop.get_token();
        editSaveMetadataWritten(m_parts.detailWrites)
            .then(this,
                  [this, id = item.id, revision = item.revisionID.text(), recipe, stop] {
                      // Only the checks and the commit wait for the store's turn; the export runs beside it.
                      return editSaveAroundLongWork(
                          m_parts.storage, this,
                          [id, revision, recipe](ImageStore& store) {
                              return store.beginVideoEditSave(id, revision, recipe);
                          },
                          [stop](ImageStore& store, std::unique_ptr<VideoEditSave>& save) {
                              store.exportVideoEdit(*save, stop);
                          },
                          [stop](ImageStore& store, std::unique_ptr<VideoEditSave>& save) {
                              // The commit gets the token as well, because a cancellation may come
                              // between the end of the export and the store's next turn.
                              return store.commitVideoEdit(*save, stop);
                          });
                  })
            .then(this,
                  [this](const StoredImage& saved) { return editSaveReloaded(m_parts, saved.id, saved.id); })
            .then(this, [this, done, lease](Outcome<QString> outcome) {
                if (outcome.succeeded()) {
                    m_parts.selection.setSelectedID(outcome.value());
                    m_parts.feedback.setStatus(QStringLiteral("Edited video saved \u00B7 Original retained"));
                }
                lease->release();
                done(outcome.error());
            });
    });
    if (!registered)
        done(std::make_exception_ptr(CancelledError()));
}

void EditedRevisions::cancelVideoSaves()
{
    // The source is replaced as it is stopped: saves A and B under way hold tokens of the old one
    // and are asked to stop, while a save C started next takes its token from the new one.
    std::exchange(m_videoSaveStop, std::stop_source()).request_stop();
}

} // namespace tessary
