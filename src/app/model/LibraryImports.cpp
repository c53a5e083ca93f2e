/*
 * Gathers imported images into batches and announces changes of the import state. The first image
 * starts a timer on the clock, later ones wait in the same list, and the timer's callback hands
 * the whole list on in one signal.
 */
#include "app/model/LibraryImports.h"

#include "app/model/AssignChanged.h"
#include "core/common/Clock.h"

#include <utility>

namespace tessary {

LibraryImports::LibraryImports(Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
{}

// Defined here because the unique_ptr member needs the complete timer type, which the header only
// declares.
LibraryImports::~LibraryImports() = default;

void LibraryImports::enqueueImportedItem(const StoredImage& image)
{
    m_pendingImports.append(image);
    // A running pause is not restarted: images arriving at 0, 40 and 90 ms leave together at about
    // 100 ms.
    if (m_importsTask)
        return;
    m_importsTask = true;
    // A burst from a folder scan becomes one publication of the list.
    m_importsDelay = m_clock.startTimer(kImportBatchDelay, this, [this] {
        // List and flag are reset before the signal, so an image enqueued by a slot starts the
        // next batch.
        const QList<StoredImage> batch = std::exchange(m_pendingImports, {});
        m_importsTask = false;
        emit importsArrived(batch);
    });
}

void LibraryImports::setWatchedFolder(std::optional<QString> folder)
{
    if (assignChanged(m_watchedFolder, std::move(folder)))
        emit watchedFolderChanged();
}

void LibraryImports::setWatching(bool watching)
{
    if (assignChanged(m_watching, watching))
        emit watchingChanged();
}

void LibraryImports::setStartingScreenshotImport(bool starting)
{
    if (assignChanged(m_startingScreenshotImport, starting))
        emit startingScreenshotImportChanged();
}

void LibraryImports::setScreenshotImportRunning(bool running)
{
    if (assignChanged(m_screenshotImportRunning, running))
        emit screenshotImportRunningChanged();
}

void LibraryImports::setScreenshotImportError(std::optional<QString> error)
{
    if (assignChanged(m_screenshotImportError, std::move(error)))
        emit screenshotImportErrorChanged();
}

void LibraryImports::setScreenshotCleanupWarning(std::optional<QString> warning)
{
    if (assignChanged(m_screenshotCleanupWarning, std::move(warning)))
        emit screenshotCleanupWarningChanged();
}

} // namespace tessary
