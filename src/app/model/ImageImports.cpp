/*
 * Brings picked files and the clipboard's image into the store and then into the list. Picked
 * files go through a chain of callbacks: one file is read on the reader's executor, saved by the
 * store, and only then is the next one started, with the progress kept in a shared Run. A failed
 * file is noted and the chain goes on. Both imports set the library busy at their start and clear
 * it as their last step, whatever the outcome.
 */
#include "app/model/ImageImports.h"

#include "app/model/ImportChooser.h"
#include "app/model/LibraryFeedback.h"
#include "app/model/LibraryStorage.h"
#include "app/model/ShowSavedCapture.h"
#include "app/model/VisibleItems.h"
#include "core/capture/ClipboardService.h"
#include "core/common/Clock.h"
#include "core/common/FileReader.h"
#include "core/common/SerialExecutor.h"
#include "core/common/UserMessage.h"
#include "core/library/store/ImageStore.h"
#include "platform/common/Error.h"

#include <QFileInfo>

#include <cerrno>
#include <optional>
#include <utility>

namespace tessary {

const QString ImageImports::kChooseImagesMessage =
    QStringLiteral("Import selected images. Originals stay where they are; no images are uploaded.");
const QString ImageImports::kFileTooLargeMessage =
    QStringLiteral("The file is larger than 64 MB, the largest image the library imports.");
const QString ImageImports::kClipboardImported =
    QStringLiteral("Imported from clipboard \u2022 clipboard unchanged");

// The state of one import of picked files, kept alive by the callbacks that hold it. Before each
// new file, next equals imported plus the number of failures. The batch holds captures already
// stored but not yet in the list.
struct ImageImports::Run {
    QStringList paths;
    qsizetype next = 0;
    int imported = 0;
    QList<StoredImage> batch;
    std::optional<QString> lastID;
    QStringList failures;
};

ImageImports::ImageImports(Parts parts, QObject* parent)
    : QObject(parent)
    , m_parts(std::move(parts))
    , m_reader(std::make_unique<SerialExecutor>())
{}

ImageImports::~ImageImports() = default;

void ImageImports::importImages()
{
    if (m_parts.blocked() || !m_chooser)
        return;
    QStringList paths = m_chooser->chooseImageFiles(kChooseImagesMessage);
    if (paths.isEmpty())
        return;
    // Set only once there are files to import, so a cancelled dialog has no busy state to undo.
    m_parts.feedback.setBusy(true);
    auto run = std::make_shared<Run>();
    run->paths = std::move(paths);
    importNext(std::move(run));
}

void ImageImports::importNext(std::shared_ptr<Run> run)
{
    // Each file ends by coming back here, saved or failed, so this is the one place where the run
    // finishes.
    if (run->next == run->paths.size()) {
        finishRun(run);
        return;
    }
    // The index moves on before the file is read, so a file that fails is not tried again.
    const QString path = run->paths.at(run->next++);
    // Never more than the largest file an imported image may be is read into memory; nothing answers a
    // file over it.
    ::tessary::run(*m_reader, [path]() -> std::optional<QByteArray> {
        try {
            return FileReader::readAll(path, kMaximumFileBytes);
        } catch (const SystemError& error) {
            // Only the size error becomes an empty result, which gets its own message below. Other
            // read errors arrive as a failed outcome with their own text.
            if (error.errorNumber() == EFBIG)
                return std::nullopt;
            throw;
        }
    }).then(this, [this, run, path](Outcome<std::optional<QByteArray>> read) {
        if (!read.succeeded()) {
            fileFailed(run, path, userMessage(read.error()));
            return;
        }
        std::optional<QByteArray> data = std::move(read).value();
        if (!data) {
            fileFailed(run, path, kFileTooLargeMessage);
            return;
        }
        // The capture is dated when its save begins.
        const Timestamp createdAt = m_parts.clock.now();
        const QString extension = QFileInfo(path).suffix();
        m_parts.storage.onStore(
            this,
            [data = std::move(*data), extension, createdAt](ImageStore& store) {
                return store.saveImage(data, extension, createdAt, std::nullopt);
            },
            [this, run, path](Outcome<StoredImage> saved) {
                if (!saved.succeeded()) {
                    fileFailed(run, path, userMessage(saved.error()));
                    return;
                }
                StoredImage image = std::move(saved).value();
                // The id is copied first, because the image is moved into the batch below.
                run->lastID = image.id;
                ++run->imported;
                run->batch.append(std::move(image));
                // With 120 files saved, the list is merged at 50 and at 100, and finishRun adds
                // the last 20.
                if (run->batch.size() >= kMergeBatch)
                    merge(run->batch);
                importNext(run);
            });
    });
}

void ImageImports::fileFailed(const std::shared_ptr<Run>& run, const QString& path, const QString& message)
{
    // The folder is left out, giving one line such as "photo.png: " and the reason.
    run->failures.append(QFileInfo(path).fileName() + QStringLiteral(": ") + message);
    importNext(run);
}

void ImageImports::finishRun(const std::shared_ptr<Run>& run)
{
    // The rest of a batch that never reached the merge size has to be listed before one of its
    // captures can be selected.
    if (!run->batch.isEmpty())
        merge(run->batch);
    // The selection is made once the captures are listed and nothing hides them: made earlier, a search
    // or filter shown at the time would take it away again.
    showImported(run->lastID.value_or(QString()));
    // The total counts the picked files, failures included: five picked with two failed reads "3
    // of 5", and the error below then has two lines.
    m_parts.feedback.setStatus(QStringLiteral("Imported %1 of %2 images \u2022 clipboard unchanged")
                                   .arg(run->imported)
                                   .arg(run->paths.size()));
    if (!run->failures.isEmpty())
        m_parts.feedback.reportError(run->failures.join(QLatin1Char('\n')));
    m_parts.feedback.setBusy(false);
}

void ImageImports::merge(QList<StoredImage>& batch)
{
    // The exchange leaves the run's batch empty, so no capture is merged twice and the count
    // towards the next merge starts from zero.
    m_parts.merge(std::exchange(batch, {}));
}

void ImageImports::showImported(const QString& id)
{
    showSavedCapture(m_parts.query, m_parts.selection, id, builtInSections[0], ClearedFilters::all);
}

void ImageImports::importFromClipboard(Clipboard& clipboard)
{
    if (m_parts.blocked())
        return;
    m_parts.feedback.setBusy(true);
    // The shared ending for a clipboard image that cannot be read and for one the store does not
    // save. It is captured by value below, since the store answers after this function has
    // returned.
    const auto failed = [this](const QString& message) {
        m_parts.feedback.reportError(message);
        emit libraryRequested();
        m_parts.feedback.setBusy(false);
    };
    QByteArray png;
    try {
        // Read before the work goes to the store, which gets only the bytes and does not touch the
        // clipboard.
        png = ClipboardService::importImage(clipboard);
    } catch (...) {
        failed(currentUserMessage());
        return;
    }
    const Timestamp createdAt = m_parts.clock.now();
    m_parts.storage.onStore(
        this,
        [png = std::move(png), createdAt](ImageStore& store) {
            return store.saveImage(png, QStringLiteral("png"), createdAt, std::nullopt);
        },
        [this, failed](Outcome<StoredImage> saved) {
            if (!saved.succeeded()) {
                failed(userMessage(saved.error()));
                return;
            }
            const StoredImage& image = saved.value();
            // The capture joins the list before it is selected, in the same order as for picked
            // files.
            m_parts.insert(image);
            showImported(image.id);
            m_parts.feedback.setStatus(kClipboardImported);
            emit libraryRequested();
            m_parts.feedback.setBusy(false);
        });
}

} // namespace tessary
