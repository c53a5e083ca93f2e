#pragma once

#include "app/library/CaptureGridLayout.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QString>
#include <QStringList>

#include <set>
#include <vector>

namespace tessary {

class LibraryList;
class TessaryDateHeader;
class TessaryScreenshotCard;
struct CardEnvironment;

// The day sections the grid lays its rows out in, in order: how many rows each holds and its title;
// headerHeight is 0 when sections have no header. The sections cover the rows in order without gaps.
struct GridSections {
    std::vector<qsizetype> counts;
    QStringList titles;
    int headerHeight = 0;
};

// The scrolling grid of capture cards, virtualised: only the cards and headers on screen exist, taken
// from a pool as they scroll in and returned as they scroll out; where everything else lies is
// arithmetic over the section sizes. A card shows the list's row at its flat index and follows that
// row's changes itself. It sizes its columns from its width, keeps the top-left card in
// view when the column count changes, and turns keys and clicks into selection, open, delete and copy.
class TessaryCollectionView final : public QAbstractScrollArea {
    Q_OBJECT

public:
    using Selection = std::set<IndexPath>;

    explicit TessaryCollectionView(QWidget* parent = nullptr);
    ~TessaryCollectionView() override;

    // The list whose rows the cards show, read with what the environment gives; null for none. Both
    // outlive the grid's use of them.
    void setSource(const LibraryList* list, const CardEnvironment* environment);
    void setAllowsMultipleSelection(bool allows) { m_multipleSelection = allows; }
    bool allowsMultipleSelection() const { return m_multipleSelection; }

    // Height of a card at the reference preview height (a search's cards are taller).
    int cardHeight = kCardHeight;
    int largestSectionCount = 0;
    // Whether the copy keys are the grid's (copySelectionRequested); otherwise they go on to the window.
    void setCopiesSelection(bool copies) { m_copiesSelection = copies; }
    bool copiesSelection() const { return m_copiesSelection; }

    // Takes new sections and refills the cards on screen; the selection is cleared.
    void reloadData(GridSections sections);
    // Rows came in at flat index first (count > 0) or were taken out from there (count < 0): the
    // grid takes the new sections, while the scroll position, the selection and the cards on screen stay
    // with their captures; only a card that comes to show another capture is filled again.
    void shiftItems(qsizetype first, qsizetype count, GridSections sections);
    // The column count and card size for the current width; runs after every resize too.
    void updateItemSize();
    // Drops the scroll back to the top-left card a column change left for the next turn: the content it
    // was made for changed.
    void cancelDeferredScroll() { m_deferredAnchor.reset(); }
    void scrollToTop();
    // Scrolls so the card's top is the top of the view.
    void scrollToItem(IndexPath path);

    const Selection& selectionIndexPaths() const { return m_selection; }
    // A programmatic change: the data source is not told.
    void setSelectionIndexPaths(Selection selection);

    // The cards on screen by their paths, in path order.
    std::vector<IndexPath> indexPathsForVisibleItems() const;
    TessaryScreenshotCard* cardAt(IndexPath path) const { return m_visibleCards.value(flatKey(path)); }
    TessaryDateHeader* headerAt(int section) const { return m_visibleHeaders.value(section); }
    const CaptureGridLayout& layout() const { return m_layout; }
    // Cards made so far, on screen or pooled.
    int cardsCreated() const { return m_cardsCreated; }

    // The Copy command.
    void copy();

signals:
    // The user changed the selection (not setSelectionIndexPaths).
    void selectionChanged();
    // A card asked to open, select or restore the capture of its row.
    void openRowRequested(qsizetype row);
    void selectRowRequested(qsizetype row);
    void restoreRowRequested(qsizetype row);
    // Return, Space or a double click.
    void openSelectionRequested();
    // Delete or Backspace.
    void deleteSelectionRequested();
    void copySelectionRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    qsizetype flatKey(IndexPath path) const { return m_layout.flatIndex(path); }
    // Shows exactly the cards and headers that meet the viewport.
    void layoutVisible();
    void updateScrollRange();
    void takeSections(GridSections sections);
    // A card leaves the screen for the pool.
    void retire(TessaryScreenshotCard* card);
    TessaryScreenshotCard* makeCard();
    std::optional<IndexPath> itemAtViewportPoint(QPoint point) const;
    // A click's selection: plain replaces, Ctrl toggles, Shift extends from the anchor.
    void selectWithClick(std::optional<IndexPath> path, Qt::KeyboardModifiers modifiers);
    void moveSelection(int key, bool extend);
    void changeSelection(Selection selection);
    bool isCopyKey(const QKeyEvent* event) const;

    const LibraryList* m_list = nullptr;
    const CardEnvironment* m_environment = nullptr;
    QStringList m_titles;
    CaptureGridLayout m_layout;
    bool m_multipleSelection = false;
    bool m_copiesSelection = false;
    Selection m_selection;
    // Where Shift extends from, and the card the arrow keys move from.
    std::optional<IndexPath> m_anchor;
    std::optional<IndexPath> m_cursor;
    // The top-left card before a column change, scrolled back to at the next turn unless dropped.
    std::optional<IndexPath> m_deferredAnchor;
    // On-screen cards by flat index, headers by section; the pools hold the spare ones.
    QHash<qsizetype, TessaryScreenshotCard*> m_visibleCards;
    QHash<int, TessaryDateHeader*> m_visibleHeaders;
    std::vector<TessaryScreenshotCard*> m_cardPool;
    std::vector<TessaryDateHeader*> m_headerPool;
    int m_cardsCreated = 0;
    QWidget* m_focusRing = nullptr;
};

} // namespace tessary
