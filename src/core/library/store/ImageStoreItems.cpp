/*
 * Loads, changes and searches the library's items. Every operation that touches the database first
 * prepares the store under m_mutex; list reads and searches then let go of it, while changes keep
 * it until the search text is settled. Search has shared state of its own under m_foldLock: a flag
 * for a running background fold and the searches working beside it. When the fold ends it stops
 * those searches, and each goes on with the folded texts.
 */
#include "core/library/store/ImageStore.h"

#include "core/common/Clock.h"
#include "core/library/StoredImage.h"
#include "core/library/database/ScreenshotRepository.h"
#include "core/library/search/LibrarySearch.h"
#include "core/library/search/LibrarySearchQuery.h"
#include "core/library/search/LibrarySearchRequest.h"
#include "core/library/search/LibrarySearchResult.h"
#include "core/library/search/SearchTextIndex.h"
#include "core/library/search/SearchTextReading.h"
#include "platform/common/Error.h"
#include "platform/sqlite/SqliteConnectionPool.h"

#include <utility>

namespace tessary {

// The reads hold the store only to prepare it: they read one snapshot on a reader, beside writes and
// searches.
std::vector<StoredImage> ImageStore::loadAll()
{
    ScreenshotRepository* repository = nullptr;
    {
        std::lock_guard lock(m_mutex);
        repository = &prepareLocked();
    }
    return repository->fetchAllImages(m_root);
}

std::vector<StoredImage> ImageStore::loadNewest(qint64 limit)
{
    ScreenshotRepository* repository = nullptr;
    {
        std::lock_guard lock(m_mutex);
        repository = &prepareLocked();
    }
    std::vector<StoredImage> newest = repository->fetchNewestImages(m_root, limit);
    // Measuring a library that was never measured waits until the window has its first page.
    repository->refreshStatisticsInBackground();
    return newest;
}

qint64 ImageStore::countUntrashed()
{
    std::lock_guard lock(m_mutex);
    return prepareLocked().countUntrashedImages();
}

std::optional<StoredImage> ImageStore::loadImage(const QString& id)
{
    std::lock_guard lock(m_mutex);
    return prepareLocked().fetchImage(id, m_root);
}

std::vector<StoredImage> ImageStore::loadImages(const QStringList& ids)
{
    ScreenshotRepository* repository = nullptr;
    {
        std::lock_guard lock(m_mutex);
        repository = &prepareLocked();
    }
    return repository->fetchImages(ids, m_root);
}

void ImageStore::updateMetadata(const QString& id, const QString& title, bool favorite,
                                const std::optional<QStringList>& tags,
                                const std::optional<QString>& category, const std::optional<QString>& notes)
{
    std::lock_guard lock(m_mutex);
    ScreenshotRepository& repository = prepareLocked();
    repository.updateMetadata(id, title, favorite, tags, category, notes);
    settleSearchText(repository);
}

void ImageStore::setTrashed(const QString& id, bool trashed)
{
    std::lock_guard lock(m_mutex);
    const Timestamp now = clock().now();
    ScreenshotRepository& repository = prepareLocked();
    repository.database().write(
        [&](SqliteConnection& c) { ScreenshotRepository::setScreenshotTrashed(c, id, trashed, now); });
    settleSearchText(repository);
}

// Text recognition may end after the item has changed, so the result names the revision it was
// read from, and the return value tells whether it was recorded.
bool ImageStore::recordOCRResult(const QString& id, const QString& revisionID, const QString& text,
                                 const std::optional<QString>& error)
{
    std::lock_guard lock(m_mutex);
    ScreenshotRepository& repository = prepareLocked();
    const bool recorded = repository.database().write([&](SqliteConnection& c) {
        return ScreenshotRepository::writeOCRResult(c, text, error, id, revisionID);
    });
    settleSearchText(repository);
    return recorded;
}

void ImageStore::rebuildSearchIndex()
{
    std::lock_guard lock(m_mutex);
    prepareLocked().rebuildSearchIndex();
}

// Starts one fold at most. joinable() stays true after the thread has ended, so a later call does
// nothing even if that fold failed; the next search that needs the texts makes them.
void ImageStore::foldSearchTextInBackground()
{
    std::lock_guard lock(m_mutex);
    ScreenshotRepository& repository = prepareLocked();
    if (m_searchText->isBuilt() || m_searchTextFold.joinable())
        return;
    {
        // Raised before the thread exists, so a search arriving right away sees it and the thread
        // cannot lower it too early.
        const std::lock_guard folding(m_foldLock);
        m_folding = true;
    }
    // The thread works without m_mutex and holds this and the repository by reference, so both
    // must outlive it.
    m_searchTextFold = std::jthread([this, &repository](std::stop_token stop) {
        try {
            m_searchText->settle(repository.database(), std::move(stop));
        } catch (...) {
            // The first search that needs the folded texts folds them itself, and reports what fails.
        }
        std::vector<std::stop_source> besideFold;
        {
            // The flag falls and the list is taken in one hold of the lock. A search has therefore
            // either registered and will be stopped, or it sees the flag down and does not start
            // beside the fold.
            const std::lock_guard folding(m_foldLock);
            m_folding = false;
            besideFold = std::exchange(m_searchesBesideFold, {});
        }
        // Done outside the lock, because request_stop runs stop callbacks on this thread and a
        // stopped search takes the lock itself to leave the list.
        for (std::stop_source& search : besideFold)
            search.request_stop();
    });
}

bool ImageStore::foldingSearchText()
{
    const std::lock_guard folding(m_foldLock);
    return m_folding;
}

// Runs a search without the folded texts. A value is the answer, nullopt means the caller should
// search again with the texts, and CancelledError means the caller itself stopped.
std::optional<QList<LibrarySearchResult>> ImageStore::searchBesideFold(const LibrarySearchRequest& request,
                                                                       ScreenshotRepository& repository,
                                                                       std::stop_token stop)
{
    std::stop_source giveUp;
    {
        const std::lock_guard folding(m_foldLock);
        if (!m_folding)
            return std::nullopt;
        // The copy shares its stop state with giveUp, so stopping it stops this search, and forget
        // finds it by comparing for equality.
        m_searchesBesideFold.push_back(giveUp);
    }
    const auto forget = [&] {
        const std::lock_guard folding(m_foldLock);
        std::erase(m_searchesBesideFold, giveUp);
    };
    // Joins the caller's stop to the fold's, so the read watches a single token. Declared after
    // giveUp, it is destroyed first and never refers to a dead object.
    std::stop_callback onStop(stop, [&giveUp] { giveUp.request_stop(); });
    try {
        QList<LibrarySearchResult> results = repository.database().read(
            [&](SqliteConnection& c) { return runLibrarySearch(request, c, giveUp.get_token(), nullptr); });
        forget();
        return results;
    } catch (const CancelledError&) {
        forget();
        // Both reasons to stop arrive as the same exception. If the caller asked, it is passed on;
        // if only the fold ended, the search is given up in favour of the faster way.
        if (stop.stop_requested())
            throw;
        return std::nullopt;
    } catch (...) {
        forget();
        throw;
    }
}

QList<LibrarySearchResult> ImageStore::search(const LibrarySearchRequest& request, std::stop_token stop)
{
    ScreenshotRepository* repository = nullptr;
    {
        std::lock_guard lock(m_mutex);
        repository = &prepareLocked();
    }
    throwIfStopped(stop);
    // Only a query with terms can be scanned by its text; the folded texts are made the first time one
    // is searched (for the trash, which they do not hold, never). While they are folded in the
    // background the search runs without them rather than wait for the whole fold, which may end first.
    if (!request.trashOnly && !LibrarySearchQuery(request.query).terms().isEmpty() &&
        m_searchText->needsSettling()) {
        if (std::optional<QList<LibrarySearchResult>> answered = searchBesideFold(request, *repository, stop))
            return *std::move(answered);
        throwIfStopped(stop);
        // Asked again because the fold may have finished in the meantime. If it failed, this
        // search makes the texts itself and its error reaches the caller.
        if (m_searchText->needsSettling())
            m_searchText->settle(repository->database());
    }
    // Taken before the read's first statement, so the read's snapshot holds everything it has settled.
    const SearchTextReading reading(*m_searchText);
    return repository->database().read(
        [&](SqliteConnection& c) { return runLibrarySearch(request, c, stop, &reading); });
}

} // namespace tessary
