// Search pages: the first page after a short delay, further pages on request, answers of replaced
// searches dropped.
#include "app/model/LibrarySearch.h"

#include "app/model/AssignChanged.h"
#include "app/model/DetailWrites.h"
#include "app/model/LibraryQuery.h"
#include "app/model/LibraryStorage.h"
#include "app/model/VisibleItems.h"
#include "core/common/Clock.h"
#include "core/common/UserMessage.h"
#include "core/library/store/ImageStore.h"
#include "platform/common/Error.h"

#include <utility>

namespace tessary {

namespace {

// The store's side of one page, run beside reads of the store but after its writes queued before it;
// the profiling or test hook sees each search as it reaches the store.
template <class Answer>
auto searchOnStore(LibrarySearchRequest request, std::stop_token stop,
                   std::function<void(const LibrarySearchRequest&)> started, bool withRows)
{
    // The job owns its request, stop token and hook, because it runs on the searches' executor
    // after the call that queued it has returned.
    return [request = std::move(request), stop = std::move(stop), started = std::move(started),
            withRows](ImageStore& store) {
        if (started)
            started(request);
        Answer answer{.hits = store.search(request, stop), .rows = {}};
        // The answer of a stopped search is dropped on arrival, so loading its rows would be
        // wasted work. Empty rows also mean that takePage hands nothing on.
        if (withRows && !stop.stop_requested()) {
            QStringList ids;
            ids.reserve(answer.hits.size());
            for (const LibrarySearchResult& hit : answer.hits)
                ids.append(hit.id());
            answer.rows = store.loadImages(ids);
        }
        return answer;
    };
}

} // namespace

LibrarySearch::LibrarySearch(LibraryStorage& storage, DetailWrites& writes, Clock& clock,
                             const LibraryQuery& query,
                             std::function<void(const LibrarySearchRequest&)> started, QObject* parent)
    : QObject(parent)
    , m_storage(storage)
    , m_writes(writes)
    , m_clock(clock)
    , m_query(query)
    , m_started(std::move(started))
{}

// Defined here because the header only declares ClockTimer, and the unique_ptr that holds one
// needs the complete type to delete it.
LibrarySearch::~LibrarySearch() = default;

void LibrarySearch::setSearchResults(QList<LibrarySearchResult> results)
{
    m_searchResults = std::move(results);
    emit searchResultsChanged();
    // The lookup is rebuilt before resultsReplaced, so whoever gathers the visible list then gets
    // matches that belong to the new results.
    m_matchesByID = searchMatchesByID(m_searchResults);
    emit resultsReplaced();
}

void LibrarySearch::reset(bool clearResults)
{
    // Stopping is cooperative: the token tells the store, and the callbacks check the same task.
    // They share its ownership, so the flag stays readable after this pointer is dropped.
    if (m_searchTask) {
        m_searchTask->stop.request_stop();
        m_searchTask.reset();
    }
    m_searchDelay.reset();
    // Answers carry the generation they were asked under: one asked for under 4 finds 5 here and
    // is dropped.
    ++m_searchGeneration;
    // The caller gathers the visible list once the search is reset; dropping the results must not
    // gather it first.
    if (clearResults && !m_searchResults.isEmpty()) {
        // Both are emptied before the signal, so a listener finds no match left over from results
        // that are gone.
        m_searchResults.clear();
        m_matchesByID.clear();
        emit searchResultsChanged();
    }
    setSearchError(std::nullopt);
    setSearchHasMore(false);
    // Set before any request exists. start() reads it to know whether there is something to
    // search, and it holds back further pages while the first is still delayed.
    setSearching(m_query.hasSearchText() && m_query.section() != LibraryQuery::kProtectedSection);
}

void LibrarySearch::start()
{
    // Relies on reset() having run just before: it decided whether to search and moved the
    // generation that this request carries.
    if (m_searching) {
        m_searchTask = std::make_shared<SearchTask>();
        runSearch(m_query.makeSearchRequest(0), m_searchGeneration, m_searchTask);
    }
}

std::optional<LibrarySearchResult> LibrarySearch::searchMatch(const LibraryItem& item) const
{
    // The qualified name is needed, since the member of the same name hides the free function.
    return tessary::searchMatch(m_matchesByID, item);
}

void LibrarySearch::runSearch(LibrarySearchRequest request, qint64 generation,
                              std::shared_ptr<SearchTask> task)
{
    // Typing restarts the search at every change; only a request that outlives the delay is sent.
    m_searchDelay = m_clock.startTimer(kSearchDelay, this, [this, request, generation, task] {
        if (task->cancelled())
            return;
        // The search sees the details just edited.
        m_writes.whenMetadataWritten([this, request, generation, task] {
            // Checked a second time because a reset may come while the edited details are still
            // being written.
            if (!task->cancelled())
                fetchFirstPage(request, generation, task);
        });
    });
}

void LibrarySearch::fetchFirstPage(LibrarySearchRequest request, qint64 generation,
                                   std::shared_ptr<SearchTask> task)
{
    // The token shares the task's stop state, so reset() can also reach a search that is already
    // running. Whether rows are wanted is asked here, as the search is sent, and not on the
    // searches' thread.
    m_storage.searchOnStore(
        this, searchOnStore<SearchAnswer>(request, task->stop.get_token(), m_started, hitRowsWanted()),
        [this, generation, task](Outcome<SearchAnswer> outcome) {
            // After a restart the searching, error and result states belong to the newer search,
            // so an old answer must leave before it touches them.
            if (task->cancelled() || m_searchGeneration != generation)
                return;
            if (!outcome.succeeded()) {
                if (isCancellation(outcome.error()))
                    return;
                setSearching(false);
                setSearchError(QStringLiteral("Search could not finish: ") + userMessage(outcome.error()));
                return;
            }
            // takePage hands on the stored rows and sets hasMore first, so both are in place when
            // the new results make the visible list gather again.
            setSearchResults(takePage(std::move(outcome).value()));
            setSearching(false);
        });
}

void LibrarySearch::loadMoreSearchResults()
{
    // Searching also covers the delay of the first page and a further page under way, so two
    // requests never start from the same count of hits.
    if (!m_searchHasMore || m_searching)
        return;
    const LibrarySearchRequest request = m_query.makeSearchRequest(m_searchResults.size());
    const qint64 generation = m_searchGeneration;
    setSearching(true);
    auto task = std::make_shared<SearchTask>();
    // Kept as the current task so that reset() can stop this page too. The generation stays as it
    // is, because a further page continues the same search.
    m_searchTask = task;
    m_storage.searchOnStore(
        this, searchOnStore<SearchAnswer>(request, task->stop.get_token(), m_started, hitRowsWanted()),
        [this, generation, task](Outcome<SearchAnswer> outcome) {
            if (task->cancelled() || m_searchGeneration != generation)
                return;
            if (!outcome.succeeded()) {
                if (isCancellation(outcome.error()))
                    return;
                setSearching(false);
                setSearchError(userMessage(outcome.error()));
                return;
            }
            SearchPage hits = takePage(std::move(outcome).value());
            // The next page starts at the number of hits held, so a capture added in between can
            // push the last hit of one page onto the next. Hits already held are skipped by ID, or
            // they would be listed twice.
            QSet<QString> held;
            held.reserve(m_searchResults.size());
            for (const LibrarySearchResult& hit : m_searchResults)
                held.insert(hit.id());
            // The pages are joined in a copy, so the held results stay whole until
            // setSearchResults replaces them and announces the change.
            SearchPage combined = m_searchResults;
            for (LibrarySearchResult& hit : hits) {
                if (!held.contains(hit.id()))
                    combined.append(std::move(hit));
            }
            setSearchResults(std::move(combined));
            setSearching(false);
        });
}

LibrarySearch::SearchPage LibrarySearch::takePage(SearchAnswer answer)
{
    SearchPage& hits = answer.hits;
    // Read before the cut below, which removes the evidence. If a page held 50 hits, 51 would mean
    // there is more and leave 50, while exactly 50 would mean the end.
    setSearchHasMore(hits.size() > LibraryQuery::kSearchPageSize);
    if (hits.size() > LibraryQuery::kSearchPageSize)
        hits.remove(LibraryQuery::kSearchPageSize, hits.size() - LibraryQuery::kSearchPageSize);
    // The rows were loaded for the hits before the cut, so they may include one for a hit that is
    // not in this page.
    if (!answer.rows.empty() && m_hitRows.arrived)
        m_hitRows.arrived(answer.rows);
    // hits refers to a member of the parameter, so without the move the return would copy the
    // list.
    return std::move(hits);
}

void LibrarySearch::setSearching(bool searching)
{
    // Setting the value already held emits nothing, so reset() and the callbacks can set it
    // without checking first.
    if (assignChanged(m_searching, searching))
        emit searchingChanged();
}

void LibrarySearch::setSearchError(std::optional<QString> error)
{
    if (assignChanged(m_searchError, std::move(error)))
        emit searchErrorChanged();
}

void LibrarySearch::setSearchHasMore(bool hasMore)
{
    if (assignChanged(m_searchHasMore, hasMore))
        emit searchHasMoreChanged();
}

void LibrarySearch::setRebuildingSearch(bool rebuilding)
{
    if (assignChanged(m_rebuildingSearch, rebuilding))
        emit rebuildingSearchChanged();
}

} // namespace tessary
