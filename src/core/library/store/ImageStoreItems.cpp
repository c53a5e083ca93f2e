#include "core/library/store/ImageStore.h"

#include "core/common/Clock.h"
#include "core/library/StoredImage.h"
#include "core/library/database/ScreenshotRepository.h"
#include "core/library/search/LibrarySearch.h"
#include "core/library/search/LibrarySearchRequest.h"
#include "core/library/search/LibrarySearchResult.h"
#include "core/library/search/SearchCancellation.h"
#include "platform/sqlite/SqliteConnectionPool.h"

namespace tessary {

std::vector<StoredImage> ImageStore::loadAll()
{
    std::lock_guard lock(m_mutex);
    return prepareLocked().fetchAllImages(m_root);
}

std::optional<StoredImage> ImageStore::loadImage(const QString& id)
{
    std::lock_guard lock(m_mutex);
    return prepareLocked().fetchImage(id, m_root);
}

void ImageStore::updateMetadata(const QString& id, const QString& title, bool favorite,
                                const std::optional<QStringList>& tags,
                                const std::optional<QString>& category, const std::optional<QString>& notes)
{
    std::lock_guard lock(m_mutex);
    prepareLocked().updateMetadata(id, title, favorite, tags, category, notes);
}

void ImageStore::setTrashed(const QString& id, bool trashed)
{
    std::lock_guard lock(m_mutex);
    const Timestamp now = clock().now();
    prepareLocked().database().write(
        [&](SqliteConnection& c) { ScreenshotRepository::setScreenshotTrashed(c, id, trashed, now); });
}

bool ImageStore::recordOCRResult(const QString& id, const QString& revisionID, const QString& text,
                                 const std::optional<QString>& error)
{
    std::lock_guard lock(m_mutex);
    return prepareLocked().database().write([&](SqliteConnection& c) {
        return ScreenshotRepository::writeOCRResult(c, text, error, id, revisionID);
    });
}

void ImageStore::rebuildSearchIndex()
{
    std::lock_guard lock(m_mutex);
    prepareLocked().rebuildSearchIndex();
}

QList<LibrarySearchResult> ImageStore::search(const LibrarySearchRequest& request, std::stop_token stop)
{
    ScreenshotRepository* repository = nullptr;
    {
        std::lock_guard lock(m_mutex);
        repository = &prepareLocked();
    }
    SearchCancellation cancellation;
    std::stop_callback onStop(stop, [&cancellation] { cancellation.cancel(); });
    cancellation.check();
    return repository->database().read(
        [&](SqliteConnection& c) { return runLibrarySearch(request, c, &cancellation); });
}

} // namespace tessary
