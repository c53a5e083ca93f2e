#include "app/model/EditedRevisions.h"

#include "app/model/LibraryModel.h"
#include "core/capture/ClipboardService.h"
#include "core/common/FileReader.h"
#include "core/editing/ImageEditError.h"
#include "core/editing/VideoEditError.h"
#include "core/library/store/ImageStore.h"
#include "core/library/store/VideoEditSave.h"
#include "core/lifecycle/ApplicationActivity.h"
#include "platform/common/Error.h"

#include <memory>
#include <optional>
#include <utility>

namespace tessary {

namespace {

// Larger files are not put on the clipboard.
constexpr qint64 kReadBackLimit = qint64(1) << 30;

// What followed the commit of a new revision on the store's thread.
struct AfterCommit {
    std::exception_ptr removalFailure{};
    std::optional<QByteArray> bytes{};
};

} // namespace

EditedRevisions::EditedRevisions(LibraryModel& model, ApplicationActivity& activity, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_activity(activity)
{}

void EditedRevisions::saveEditedImage(const LibraryItem& item, const ImageEditRecipe& recipe,
                                      Clipboard& clipboard, Completion done)
{
    bool registered = false;
    m_activity.runOperation(QString(ApplicationActivity::editedScreenshotSaving), [&](OperationLease held) {
        registered = true;
        auto lease = std::make_shared<OperationLease>(std::move(held));
        // Returning quietly here would close the editor as if saved and lose every mark.
        if (!item.revisionID) {
            lease->release();
            done(std::make_exception_ptr(ImageEditError(ImageEditError::Code::staleRevision)));
            return;
        }
        m_model.detailWrites().whenMetadataWritten([this, id = item.id, revision = item.revisionID.text(),
                                                    recipe, &clipboard, done, lease] {
            try {
                m_model.ai().cancelAnalysis(revision);
            } catch (...) {
                lease->release();
                done(std::current_exception());
                return;
            }
            m_model.storage().onStore(
                this,
                [id, revision, recipe](ImageStore& store) {
                    return store.saveEditedImage(id, revision, recipe);
                },
                [this, &clipboard, done, lease](Outcome<StoredImage> saved) {
                    if (!saved.succeeded()) {
                        lease->release();
                        done(saved.error());
                        return;
                    }
                    const StoredImage image = std::move(saved).value();
                    m_model.ai().enqueueAnalysis(image.id);
                    const bool removePrevious = !m_model.preferences().keepPreviousEdits() &&
                                                !m_model.backingUp() && !m_model.cleanup().cleaningLibrary();
                    // From here on the revision is stored: whatever fails, the save has succeeded, so
                    // a retry neither fails as stale nor stores the edit twice.
                    m_model.storage().onStore(
                        this,
                        [id = image.id, path = image.url.toString(), removePrevious](ImageStore& store) {
                            AfterCommit after;
                            if (removePrevious) {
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
                        [this, &clipboard, id = image.id, done, lease](Outcome<AfterCommit> outcome) {
                            AfterCommit after;
                            if (outcome.succeeded())
                                after = std::move(outcome).value();
                            if (after.removalFailure)
                                m_model.feedback().reportFailure(after.removalFailure);
                            const bool copied =
                                after.bytes && ClipboardService::copyImage(*after.bytes, clipboard);
                            m_model.reloadItems({id}, [this, id, copied, done, lease] {
                                m_model.selection().setSelectedID(id);
                                m_model.feedback().setStatus(
                                    copied
                                        ? QStringLiteral("Edited image saved & copied")
                                        : QStringLiteral("Edited image saved \u2022 clipboard copy failed"));
                                lease->release();
                                done(nullptr);
                            });
                        });
                });
        });
    });
    if (!registered)
        done(std::make_exception_ptr(CancelledError()));
}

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
        const std::stop_token stop = m_videoSaveStop.get_token();
        m_model.detailWrites().whenMetadataWritten(
            [this, id = item.id, revision = item.revisionID.text(), recipe, done, lease, stop] {
                // Only the checks and the commit wait for the store's turn; the export runs beside it.
                m_model.storage().onStoreAroundLongWork(
                    this,
                    [id, revision, recipe](ImageStore& store) {
                        return store.beginVideoEditSave(id, revision, recipe);
                    },
                    [stop](ImageStore& store, std::unique_ptr<VideoEditSave>& save) {
                        store.exportVideoEdit(*save, stop);
                    },
                    [stop](ImageStore& store, std::unique_ptr<VideoEditSave>& save) {
                        return store.commitVideoEdit(*save, stop);
                    },
                    [this, done, lease](Outcome<StoredImage> saved) {
                        if (!saved.succeeded()) {
                            lease->release();
                            done(saved.error());
                            return;
                        }
                        const QString id = saved.value().id;
                        m_model.reloadItems({id}, [this, id, done, lease] {
                            m_model.selection().setSelectedID(id);
                            m_model.feedback().setStatus(
                                QStringLiteral("Edited video saved \u00B7 Original retained"));
                            lease->release();
                            done(nullptr);
                        });
                    });
            });
    });
    if (!registered)
        done(std::make_exception_ptr(CancelledError()));
}

void EditedRevisions::cancelVideoSaves()
{
    std::exchange(m_videoSaveStop, std::stop_source()).request_stop();
}

} // namespace tessary
