// Search pages: the request built from the filter state, the first page after a short delay, further
// pages on request, answers of replaced searches dropped, and the rebuild of the search index.
#include "app/model/LibraryModel.h"

#include "core/common/Clock.h"
#include "core/common/UserMessage.h"
#include "core/library/store/ImageStore.h"
#include "core/lifecycle/ApplicationActivity.h"
#include "platform/common/Error.h"

#include <algorithm>

namespace tessary {

namespace {

// The store's side of one page; the profiling or test hook sees each search as it reaches the store.
auto searchOnStore(LibrarySearchRequest request, std::stop_token stop,
                   std::function<void(const LibrarySearchRequest&)> started)
{
    return [request = std::move(request), stop = std::move(stop),
            started = std::move(started)](ImageStore& store) {
        if (started)
            started(request);
        return store.search(request, stop);
    };
}

bool isCancellation(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const CancelledError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

void LibraryModel::runSearch(LibrarySearchRequest request, qint64 generation,
                             std::shared_ptr<SearchTask> task)
{
    // Typing restarts the search at every change; only a request that outlives the delay is sent.
    m_searchDelay = m_services.clock.startTimer(kSearchDelay, this, [this, request, generation, task] {
        if (task->cancelled())
            return;
        // The search sees the details just edited.
        m_detailWrites->whenMetadataWritten([this, request, generation, task] {
            if (!task->cancelled())
                fetchFirstPage(request, generation, task);
        });
    });
}

void LibraryModel::fetchFirstPage(LibrarySearchRequest request, qint64 generation,
                                  std::shared_ptr<SearchTask> task)
{
    onStore(searchOnStore(request, task->stop.get_token(), m_services.searchStarted),
            [this, generation, task](Outcome<SearchPage> outcome) {
                if (task->cancelled() || m_searchGeneration != generation)
                    return;
                if (!outcome.succeeded()) {
                    if (isCancellation(outcome.error()))
                        return;
                    setSearching(false);
                    setSearchError(QStringLiteral("Search could not finish: ") +
                                   userMessage(outcome.error()));
                    return;
                }
                SearchPage hits = std::move(outcome).value();
                setSearchHasMore(hits.size() > LibraryQuery::kSearchPageSize);
                if (hits.size() > LibraryQuery::kSearchPageSize)
                    hits.remove(LibraryQuery::kSearchPageSize, hits.size() - LibraryQuery::kSearchPageSize);
                setSearchResults(std::move(hits));
                setSearching(false);
            });
}

void LibraryModel::loadMoreSearchResults()
{
    if (!m_searchHasMore || m_searching)
        return;
    const LibrarySearchRequest request = m_query.makeSearchRequest(m_searchResults.size());
    const qint64 generation = m_searchGeneration;
    setSearching(true);
    auto task = std::make_shared<SearchTask>();
    m_searchTask = task;
    onStore(searchOnStore(request, task->stop.get_token(), m_services.searchStarted),
            [this, generation, task](Outcome<SearchPage> outcome) {
                if (task->cancelled() || m_searchGeneration != generation)
                    return;
                if (!outcome.succeeded()) {
                    if (isCancellation(outcome.error()))
                        return;
                    setSearching(false);
                    setSearchError(userMessage(outcome.error()));
                    return;
                }
                SearchPage hits = std::move(outcome).value();
                setSearchHasMore(hits.size() > LibraryQuery::kSearchPageSize);
                if (hits.size() > LibraryQuery::kSearchPageSize)
                    hits.remove(LibraryQuery::kSearchPageSize, hits.size() - LibraryQuery::kSearchPageSize);
                QSet<QString> held;
                held.reserve(m_searchResults.size());
                for (const LibrarySearchResult& hit : m_searchResults)
                    held.insert(hit.id());
                SearchPage combined = m_searchResults;
                for (LibrarySearchResult& hit : hits) {
                    if (!held.contains(hit.id()))
                        combined.append(std::move(hit));
                }
                setSearchResults(std::move(combined));
                setSearching(false);
            });
}

void LibraryModel::rebuildSearchIndex()
{
    if (m_rebuildingSearch || m_services.activity.isTerminating())
        return;
    setRebuildingSearch(true);
    runLibraryOperation(ApplicationActivity::searchIndexRebuilding, [this](Lease lease) {
        m_detailWrites->whenMetadataWritten([this, lease] {
            onStore([](ImageStore& store) { store.rebuildSearchIndex(); },
                    [this, lease](Outcome<void> outcome) {
                        if (outcome.succeeded()) {
                            refreshSearch(true);
                            setStatus(QStringLiteral("Search index rebuilt"));
                        } else {
                            reportFailure(outcome.error(), QStringLiteral("Could not rebuild search: "));
                        }
                        setRebuildingSearch(false);
                    });
        });
    });
}

} // namespace tessary
