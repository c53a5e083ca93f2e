/*
 * Copies a capture's file to a place the user picks, or shows it in the file manager. An export
 * asks for the target on the calling thread, copies under a library operation on its own executor,
 * then reports and ends the operation. Both reveal calls end in the same path-based reveal, the
 * original's path being fetched from the store first. That reveal falls back from selecting the
 * file to opening its folder, and sets a status if both are turned down.
 */
#include "app/model/LibraryExport.h"

#include "app/model/LibraryDialogs.h"
#include "app/model/LibraryFeedback.h"
#include "app/model/LibraryStorage.h"
#include "core/ai/ExportFileName.h"
#include "core/common/AtomicFile.h"
#include "core/common/SerialExecutor.h"
#include "core/library/store/ImageStore.h"
#include "core/lifecycle/ApplicationActivity.h"
#include "platform/FileManager.h"

#include <QFileInfo>
#include <QPointer>

namespace tessary {
namespace {

// The video editor's text for a recording that is gone or changed.
const QString kStaleVideo =
    QStringLiteral("This video changed or was moved to Trash. Reopen it before editing.");
const QString kMissingImage = QStringLiteral("This screenshot is no longer in the library.");

} // namespace

LibraryExport::LibraryExport(Parts parts, ApplicationActivity& activity, QObject* parent)
    : QObject(parent)
    , m_parts(parts)
    , m_activity(activity)
    , m_copies(std::make_unique<SerialExecutor>())
{}

// Defined here, where SerialExecutor is a complete type, as the unique_ptr needs to delete it.
LibraryExport::~LibraryExport() = default;

void LibraryExport::exportItem(const LibraryItem& item, std::function<void()> done)
{
    // Calling an empty std::function throws, so each exit goes through this check.
    const auto finish = [done] {
        if (done)
            done();
    };
    if (!item.url) {
        finish();
        return;
    }
    const QString source = *item.url;
    const std::optional<QString> aiName = item.analysis ? item.analysis->fileName : std::nullopt;
    // The suffix comes from the stored file: "/a/shot.png" gives "png".
    const std::optional<QString> target =
        m_parts.dialogs.chooseExportFile(exportFileName(aiName, item.title, QFileInfo(source).suffix()));
    if (!target) {
        finish();
        return;
    }
    const bool video = item.isVideo();
    // Stays false when runOperation does not run the block. The call at the end then runs done;
    // otherwise the copy's continuation does, so it runs once either way.
    bool started = false;
    m_activity.runOperation(QString(ApplicationActivity::libraryOperation), [&](OperationLease held) {
        started = true;
        // Shared with the continuation, which keeps the operation open until the copy's outcome is
        // reported.
        auto lease = std::make_shared<OperationLease>(std::move(held));
        run(*m_copies, [source, target = *target] {
            AtomicFile::copy(source, target);
        }).then(this, [this, video, lease, finish](Outcome<void> outcome) {
            if (outcome.succeeded())
                m_parts.feedback.setStatus(video ? QStringLiteral("Exported recording")
                                                 : QStringLiteral("Exported image"));
            else
                m_parts.feedback.reportFailure(outcome.error());
            // Released before done runs, so done finds this operation already ended.
            lease->release();
            finish();
        });
    });
    if (!started)
        finish();
}

void LibraryExport::revealInFinder(const LibraryItem& item)
{
    if (item.url)
        reveal(*item.url);
}

void LibraryExport::revealOriginal(const LibraryItem& item)
{
    // An edited image keeps its first picture as a recording keeps its first movie.
    const bool video = item.isVideo();
    m_parts.storage.onStore(
        this,
        [id = item.id, video](ImageStore& store) {
            return video ? store.originalVideoURL(id) : store.originalImageURL(id);
        },
        [this, video](Outcome<std::optional<QString>> outcome) {
            if (!outcome.succeeded()) {
                m_parts.feedback.reportFailure(outcome.error());
                return;
            }
            // The lookup worked but found no file, which gets its own message instead of a failure
            // report.
            if (!outcome.value()) {
                m_parts.feedback.setError(video ? kStaleVideo : kMissingImage);
                return;
            }
            reveal(*outcome.value());
        });
}

QString LibraryExport::revealFailedText(const QString& folder)
{
    return QStringLiteral("Could not show the file: no file manager opened “%1”").arg(folder);
}

void LibraryExport::reveal(const QString& path)
{
    FileManager* fileManager = m_parts.fileManager;
    if (!fileManager)
        return;
    // Without a file manager that takes the request, the folder itself is the next best thing.
    const QString folder = QFileInfo(path).absolutePath();
    // The answers may come after this object is gone; the guarded pointer turns null then and the
    // callbacks stop.
    QPointer<LibraryExport> self(this);
    fileManager->showItem(path, [self, fileManager, folder](bool shown) {
        if (shown || !self)
            return;
        fileManager->openFolder(folder, [self, folder](bool opened) {
            if (!opened && self)
                self->m_parts.feedback.setStatus(revealFailedText(folder));
        });
    });
}

} // namespace tessary
