#pragma once

#include "app/model/LibraryItem.h"
#include "core/library/StoredImage.h"
#include "core/library/search/LibrarySearchRequest.h"
#include "core/library/search/LibrarySearchResult.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace tessary {

class Clock;
class ClockTimer;
class DetailWrites;
class LibraryQuery;
class LibraryStorage;

// The store's answers to the query: the first page a short delay after the last change, further pages
// on request, answers of replaced searches dropped, with the search's progress and failure. Each state
// announces itself only when it changes.
class LibrarySearch : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kSearchDelay{150};

    // started is called on the searches' thread as each search reaches the store. The storage, the
    // writer, the clock and the query outlive the search.
    LibrarySearch(LibraryStorage& storage, DetailWrites& writes, Clock& clock, const LibraryQuery& query,
                  std::function<void(const LibrarySearchRequest&)> started, QObject* parent = nullptr);
    ~LibrarySearch() override;

    const QList<LibrarySearchResult>& searchResults() const { return m_searchResults; }
    // Puts results in place; resultsReplaced follows searchResultsChanged.
    void setSearchResults(QList<LibrarySearchResult> results);
    bool searching() const { return m_searching; }
    const std::optional<QString>& searchError() const { return m_searchError; }
    bool searchHasMore() const { return m_searchHasMore; }
    bool rebuildingSearch() const { return m_rebuildingSearch; }
    void setRebuildingSearch(bool rebuilding);
    // Moves with each restart; an answer of an older search is dropped.
    qint64 searchGeneration() const { return m_searchGeneration; }
    std::optional<LibrarySearchResult> searchMatch(const LibraryItem& item) const;

    // The two halves of a restart, around the new visible list: the running search dropped (its results
    // too when clearResults), then the first page asked for after the delay when there is text to search.
    void reset(bool clearResults);
    void start();
    void loadMoreSearchResults();

    // While wanted() holds as a search is sent, its answer brings the stored rows of its hits, handed
    // to arrived() before the hits are put in place: a list of only some captures can then show hits
    // it has not loaded yet.
    struct HitRows {
        std::function<bool()> wanted;
        std::function<void(std::span<const StoredImage>)> arrived;
    };
    void setHitRows(HitRows hitRows) { m_hitRows = std::move(hitRows); }

signals:
    void searchResultsChanged();
    // New results arrived or were assigned: the visible list is to be gathered again.
    void resultsReplaced();
    void searchingChanged();
    void searchErrorChanged();
    void searchHasMoreChanged();
    void rebuildingSearchChanged();

private:
    struct SearchTask {
        std::stop_source stop;
        bool cancelled() const { return stop.stop_requested(); }
    };
    using SearchPage = QList<LibrarySearchResult>;
    struct SearchAnswer {
        SearchPage hits;
        std::vector<StoredImage> rows;
    };

    void runSearch(LibrarySearchRequest request, qint64 generation, std::shared_ptr<SearchTask> task);
    void fetchFirstPage(LibrarySearchRequest request, qint64 generation, std::shared_ptr<SearchTask> task);
    void setSearching(bool searching);
    void setSearchError(std::optional<QString> error);
    void setSearchHasMore(bool hasMore);
    bool hitRowsWanted() const { return m_hitRows.wanted && m_hitRows.wanted(); }
    // The page's hits past a page size dropped, hasMore set, the rows handed on.
    SearchPage takePage(SearchAnswer answer);

    LibraryStorage& m_storage;
    DetailWrites& m_writes;
    Clock& m_clock;
    const LibraryQuery& m_query;
    std::function<void(const LibrarySearchRequest&)> m_started;
    HitRows m_hitRows;
    QList<LibrarySearchResult> m_searchResults;
    QHash<QString, LibrarySearchResult> m_matchesByID;
    bool m_searching = false;
    std::optional<QString> m_searchError;
    bool m_searchHasMore = false;
    bool m_rebuildingSearch = false;
    qint64 m_searchGeneration = 0;
    std::shared_ptr<SearchTask> m_searchTask;
    // The pending delay of the first page; dropping it cancels the search.
    std::unique_ptr<ClockTimer> m_searchDelay;
};

} // namespace tessary
