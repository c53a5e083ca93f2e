#pragma once

#include "app/model/LibraryIndexes.h"
#include "app/model/LibraryItem.h"
#include "app/model/LibraryItemIDs.h"
#include "app/model/LibraryRows.h"
#include "app/model/VisibleItems.h"

#include <QList>
#include <QTimeZone>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tessary {

class Clock;
class LibraryCatalog;
class LibraryQuery;
class LibrarySearch;
class LibrarySelection;

// Keeps the catalog's shown list in step with the captures, the query and the search's answers: after
// each change it gathers the list again, or tells the list of the rows a change touched, announces it,
// and keeps the selection to the captures still shown. Every part outlives it.
class VisibleList {
public:
    struct Parts {
        LibraryCatalog& catalog;
        LibraryQuery& query;
        LibrarySearch& search;
        LibrarySelection& selection;
        Clock& clock;
        // The user's current time zone, read at each computation.
        std::function<QTimeZone()> timeZone;
    };

    explicit VisibleList(Parts parts);

    // The search starts again (its results cleared or kept) around a new list: the prepared one, or one
    // computed here.
    void refresh(bool clearResults, std::optional<LibraryRows> prepared = std::nullopt,
                 std::shared_ptr<const LibraryItemIDs> preparedIDs = {});
    // The list made again, or put in place when prepared, then announced.
    void recompute(std::optional<LibraryRows> prepared,
                   std::shared_ptr<const LibraryItemIDs> preparedIDs = {});
    // Tells of a new list; when other captures than before may be in it, the selection keeps only those
    // still shown. Without a change of membership, every capture kept its place.
    void announce(bool membershipChanged);
    // After captures changed in place in the catalog (with whether each one's title changed): the rows
    // that show them changed, or taken out where no longer shown, or the list made again; the search
    // starts again with its results kept.
    void afterChangeInPlace(const QList<LibraryItem>& replacements, const std::vector<bool>& retitled);
    // After a capture was inserted at this place of the catalog: it takes its row, the search starts again.
    void afterInsert(const LibraryItem& item, qsizetype place);

    // What a list is computed from; timeZone must outlive the answer.
    VisibleItemsInputs inputs(const QTimeZone& timeZone) const;
    // What a list prepared away from the main thread is computed from besides the captures.
    VisibleBasis basis() const;
    // Moves with every change of what the list is computed from besides the captures.
    qint64 basisGeneration() const { return m_basisGeneration; }
    void moveBasis() { ++m_basisGeneration; }
    // Stored captures outside the Trash past the first page, counted as it was read.
    void setRestUntrashed(qint64 count) { m_restUntrashed = count; }

private:
    // While only the newest captures are loaded: how many rows the list will have past them, where
    // that is known from the count of the library (the whole library listed, newest first).
    qsizetype pendingRows() const;
    // The list told of the entries replaced in place, and those no longer shown taken out: whether any
    // was taken out; nothing when the list must be computed again (an entry joins it, is listed more
    // than once, or the list reads another item list).
    std::optional<bool> replaceInPlace(const QList<LibraryItem>& replacements,
                                       const std::vector<bool>& retitled);

    LibraryCatalog& m_catalog;
    LibraryQuery& m_query;
    LibrarySearch& m_search;
    LibrarySelection& m_selection;
    Clock& m_clock;
    std::function<QTimeZone()> m_timeZone;
    qint64 m_basisGeneration = 0;
    qint64 m_restUntrashed = 0;
};

} // namespace tessary
