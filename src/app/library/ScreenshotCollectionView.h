#pragma once

#include "app/library/CaptureCollectionCoordinator.h"
#include "app/library/GridCalendar.h"
#include "app/model/LibraryItem.h"

#include <QList>
#include <QStringList>
#include <QWidget>

namespace tessary {

class CardPreviewSource;
class LibraryList;
class LibraryQuery;
class LibrarySearch;
class LibrarySelection;
class TessaryCollectionView;
struct CaptureSearchFilters;

// The library window's capture grid: shows the visible list, follows and sets the selection, and turns
// the grid's delete and copy keys into requests for the selected captures. It keeps no library state:
// the grid reads the list where it is kept and takes each change of it as the rows it touched (a whole
// new list only on a reset); a change of the query or of the search results arranges the grid again
// once per turn of the event loop.
class ScreenshotCollectionView final : public QWidget {
    Q_OBJECT

public:
    // All outlive the view.
    ScreenshotCollectionView(const LibraryList& list, LibrarySelection& selection, const LibraryQuery& query,
                             const LibrarySearch& search, CardPreviewSource& previews, GridCalendar calendar,
                             QWidget* parent = nullptr);
    ~ScreenshotCollectionView() override;

    // How the query arranges the grid now.
    GridArrangement arrangement() const;
    // Applies the query's arrangement to the grid at once rather than at the next turn of the event loop.
    void updateGrid();

    TessaryCollectionView* grid() const { return m_grid; }
    CaptureCollectionCoordinator& coordinator() const { return *m_coordinator; }

signals:
    // Return, Space, a double click or a card's menu: open this capture.
    void openRequested(const tessary::LibraryItem& item);
    // Delete or Backspace: move these captures, in grid order, to the Trash.
    void trashRequested(const QList<tessary::LibraryItem>& items);
    // Ctrl+C: copy the primary selected capture (its image; a recording's file).
    void copyRequested(const tessary::LibraryItem& item);
    // A card's menu asked to take its capture out of the Trash.
    void restoreRequested(const tessary::LibraryItem& item);

private:
    void scheduleUpdate();

    const LibraryQuery& m_query;
    TessaryCollectionView* m_grid;
    CaptureCollectionCoordinator* m_coordinator;
    bool m_updateScheduled = false;
};

// The grid's filter signature of the query: section, category, query, source application, the filters
// and the sort label; any change of them returns the grid to the top.
QStringList gridFilterSignature(const LibraryQuery& query);
// A text that differs whenever any field of the filters differs.
QString filtersSignature(const CaptureSearchFilters& filters);

} // namespace tessary
