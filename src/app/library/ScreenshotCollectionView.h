#pragma once

#include "app/library/CaptureCollectionView.h"
#include "app/model/LibraryItem.h"

#include <QList>
#include <QStringList>
#include <QWidget>

namespace tessary {

class CardPreviewSource;
class LibraryModel;
class TessaryCollectionView;
struct CaptureSearchFilters;

// The library window's capture grid: shows the model's visible captures, follows and sets its
// selection, and turns the grid's delete and copy keys into requests for the selected captures. It
// keeps no library state: the grid reads the model's visible list where the model keeps it and takes
// each change of that list as the rows it touched (a whole new list only on a reset); every other
// announced change of the model rebuilds the grid's inputs once per turn of the event loop.
class ScreenshotCollectionView final : public QWidget {
    Q_OBJECT

public:
    ScreenshotCollectionView(LibraryModel& model, CardPreviewSource& previews, GridCalendar calendar,
                             QWidget* parent = nullptr);
    ~ScreenshotCollectionView() override;

    // The grid's inputs as the model stands now.
    CaptureCollectionView gridInputs();
    // Applies the model's state to the grid at once rather than at the next turn of the event loop.
    void updateGrid();

    TessaryCollectionView* grid() const;
    CaptureCollectionView::Coordinator& coordinator() const { return *m_coordinator; }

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

    LibraryModel& m_model;
    CaptureCollectionView::Coordinator* m_coordinator;
    bool m_updateScheduled = false;
};

// The grid's filter signature of the model's state: section, category, query, source application,
// the filters and the sort label; any change of them returns the grid to the top.
QStringList gridFilterSignature(const LibraryModel& model);
// A text that differs whenever any field of the filters differs.
QString filtersSignature(const CaptureSearchFilters& filters);

} // namespace tessary
