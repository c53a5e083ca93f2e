#pragma once

#include "app/library/GridCalendar.h"
#include "app/model/LibraryItem.h"
#include "app/model/LibraryViewParts.h"

#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace tessary {

class CaptureSearchToolbar;
class CardPreviewSource;
class Clipboard;
class FiltersLibraryHost;
class ScreenshotCollectionView;

// What the column shows in place of captures: a failed search, or nothing to show.
struct LibraryStatePanel {
    QString title;
    QString icon;
    QString description;
};
// The panel for the library's state, or none when the grid has something to show or a search is still
// running. A failed search wins over an empty list.
std::optional<LibraryStatePanel> libraryStatePanel(const LibraryCatalog& catalog,
                                                   const LibrarySearch& search);

// The middle of the library window for every section but the Protected one: the search bar, the
// selection bar, the empty or error panel, "Empty Trash…" in the Trash, the grid and "Load More
// Results". Every control calls the library's parts; the column keeps nothing of its own. With keyboard
// focus, Space or Return opens the selected capture and Delete moves the selected captures to the Trash.
class LibraryContentArea : public QWidget {
    Q_OBJECT

public:
    LibraryContentArea(LibraryViewParts library, CardPreviewSource& previews, GridCalendar calendar,
                       Clipboard& clipboard, QWidget* parent = nullptr);
    ~LibraryContentArea() override;

    CaptureSearchToolbar* toolbar() const { return m_toolbar; }
    ScreenshotCollectionView* collection() const { return m_collection; }
    QWidget* selectionBar() const { return m_selectionBar; }
    QLabel* selectionCount() const { return m_selectionCount; }
    QPushButton* moveSelectionToTrash() const { return m_moveToTrash; }
    QWidget* statePanel() const { return m_statePanel; }
    QLabel* statePanelTitle() const { return m_stateTitle; }
    QLabel* statePanelDescription() const { return m_stateDescription; }
    QPushButton* emptyTrashButton() const { return m_emptyTrash; }
    QPushButton* loadMoreButton() const { return m_loadMore; }

    // The column's delete command: the selected visible captures go to the Trash.
    void trashSelection();
    // Asks, then empties the Trash.
    void emptyTrash();

signals:
    // Open a capture in the viewer.
    void openRequested(const tessary::LibraryItem& item);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void refresh();
    // The focused capture, when it is listed.
    std::optional<LibraryItem> selectedItem() const;

    LibraryViewParts m_library;
    FiltersLibraryHost* m_host = nullptr;
    CaptureSearchToolbar* m_toolbar = nullptr;
    QWidget* m_selectionBar = nullptr;
    QLabel* m_selectionCount = nullptr;
    QPushButton* m_moveToTrash = nullptr;
    QWidget* m_statePanel = nullptr;
    QLabel* m_stateIcon = nullptr;
    QLabel* m_stateTitle = nullptr;
    QLabel* m_stateDescription = nullptr;
    QPushButton* m_emptyTrash = nullptr;
    ScreenshotCollectionView* m_collection = nullptr;
    QPushButton* m_loadMore = nullptr;
    // Whether a selected capture is shown, as last found, and the visible order and selection it was
    // found for: an edit that keeps every capture in its place needs no new search of the list.
    bool m_anySelectedVisible = false;
    std::optional<qint64> m_selectionCheckedOrder;
    QSet<QString> m_selectionChecked;
};

} // namespace tessary
