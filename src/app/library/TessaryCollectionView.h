#pragma once

#include "app/library/CaptureGridLayout.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QString>

#include <set>
#include <vector>

namespace tessary {

class TessaryDateHeader;
class TessaryScreenshotCard;

// What the grid asks of its owner: the sections, their titles and the filling of cards, and what it
// tells it: the user changed the selection, a card left the screen.
class CaptureGridDataSource {
public:
    virtual int numberOfSections() const = 0;
    virtual qsizetype numberOfItems(int section) const = 0;
    // 0 when sections have no header.
    virtual int headerHeight() const = 0;
    virtual QString headerTitle(int section) const = 0;
    virtual void configureItem(TessaryScreenshotCard& card, IndexPath path) = 0;
    virtual void didEndDisplaying(TessaryScreenshotCard& card) = 0;
    virtual void selectionChanged() = 0;

protected:
    ~CaptureGridDataSource() = default;
};

// The scrolling grid of capture cards, virtualised: only the cards and headers on screen exist, taken
// from a pool as they scroll in and returned as they scroll out; where everything else lies is
// arithmetic over the section sizes. It sizes its columns from its width, keeps the top-left card in
// view when the column count changes, and turns keys and clicks into selection, open, delete and copy.
class TessaryCollectionView final : public QAbstractScrollArea {
    Q_OBJECT

public:
    using Selection = std::set<IndexPath>;

    explicit TessaryCollectionView(QWidget* parent = nullptr);
    ~TessaryCollectionView() override;

    void setDataSource(CaptureGridDataSource* dataSource) { m_dataSource = dataSource; }
    void setAllowsMultipleSelection(bool allows) { m_multipleSelection = allows; }
    bool allowsMultipleSelection() const { return m_multipleSelection; }

    // Height of a card at the reference preview height (a search's cards are taller).
    int cardHeight = kCardHeight;
    int largestSectionCount = 0;
    // The content being shown; a deferred scroll made for another is dropped.
    qint64 contentRevision = 0;
    // Whether the copy keys are the grid's (copySelectionRequested); otherwise they go on to the window.
    void setCopiesSelection(bool copies) { m_copiesSelection = copies; }
    bool copiesSelection() const { return m_copiesSelection; }

    // Reads the sections again and refills the cards on screen; the selection is cleared.
    void reloadData();
    // Rows came in at flat index first (count > 0) or were taken out from there (count < 0): the
    // sections are read again, while the scroll position, the selection and the cards on screen stay
    // with their captures; only a card that comes to show another capture is filled again.
    void shiftItems(qsizetype first, qsizetype count);
    // The column count and card size for the current width; runs after every resize too.
    void updateItemSize();
    void scrollToAnchor(qint64 revision, IndexPath anchor);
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
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    qsizetype flatKey(IndexPath path) const { return m_layout.flatIndex(path); }
    // Shows exactly the cards and headers that meet the viewport.
    void layoutVisible();
    void updateScrollRange();
    // The section sizes and header height from the data source.
    void readSections();
    std::optional<IndexPath> itemAtViewportPoint(QPoint point) const;
    // A click's selection: plain replaces, Ctrl toggles, Shift extends from the anchor.
    void selectWithClick(std::optional<IndexPath> path, Qt::KeyboardModifiers modifiers);
    void moveSelection(int key, bool extend);
    void changeSelection(Selection selection);
    bool isCopyKey(const QKeyEvent* event) const;

    CaptureGridDataSource* m_dataSource = nullptr;
    CaptureGridLayout m_layout;
    bool m_multipleSelection = false;
    bool m_copiesSelection = false;
    Selection m_selection;
    // Where Shift extends from, and the card the arrow keys move from.
    std::optional<IndexPath> m_anchor;
    std::optional<IndexPath> m_cursor;
    // Counts returns to the top; a deferred anchor scroll from before one is dropped.
    qint64 m_scrollsToTop = 0;
    // On-screen cards by flat index, headers by section; the pools hold the spare ones.
    QHash<qsizetype, TessaryScreenshotCard*> m_visibleCards;
    QHash<int, TessaryDateHeader*> m_visibleHeaders;
    std::vector<TessaryScreenshotCard*> m_cardPool;
    std::vector<TessaryDateHeader*> m_headerPool;
    int m_cardsCreated = 0;
};

} // namespace tessary
