/*
 * Shows a sectioned list as cards in a scrolling viewport, reusing a pool of widgets for the rows
 * on screen. Cards are keyed by flat row, while the selection, its anchor and the cursor are index
 * paths; m_layout converts between the two and places everything in content coordinates.
 * Scrolling, resizing and new sections all lead to layoutVisible, which keeps, retires or reuses
 * cards and headers. Clicks and arrow keys change the selection through changeSelection, which
 * announces it, and opening, deleting and copying leave as signals for the owner to carry out.
 */
#include "app/library/TessaryCollectionView.h"

#include "app/library/TessaryDateHeader.h"
#include "app/library/TessaryScreenshotCard.h"
#include "app/model/LibraryList.h"
#include "app/widgets/AppAccentColor.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <utility>

namespace tessary {

namespace {

// The modifiers that count when a key chord is compared. Others, such as the keypad flag, are
// masked out and cannot spoil a match.
constexpr Qt::KeyboardModifiers kChordModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

// The application's look for the scroll bar, painted in bands of rows. Qt's raster painter hands a
// fill of more than about a hundred rows (the groove's gradient runs the bar's whole length) to its
// thread pool and waits for it; on a busy machine that wait outlasts a frame, at every scroll step.
class BandedScrollBarStyle final : public QProxyStyle {
public:
    static constexpr int kBandRows = 64;

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        if (control != CC_ScrollBar || painter == nullptr) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        // With nothing to scroll the bar keeps its width, so the columns stay put, but shows nothing.
        const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (slider != nullptr && slider->maximum <= slider->minimum)
            return;
        const QRect area = option->rect;
        // The whole bar is drawn once per band and the clip lets only that band through. A bar of
        // 200 rows starting at 0 takes four passes, at 0, 64, 128 and 192. Save and restore keep
        // one band's clip from narrowing the next, and intersecting respects a clip the painter
        // already had.
        for (int top = area.top(); top <= area.bottom(); top += kBandRows) {
            painter->save();
            painter->setClipRect(QRect(area.left(), top, area.width(), kBandRows), Qt::IntersectClip);
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            painter->restore();
        }
    }
};

// The ring that shows the grid holds the keyboard focus; drawn over the cards, never taking a click.
class GridFocusRing final : public QWidget {
public:
    explicit GridFocusRing(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("gridFocusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(appAccentColor(palette()), 2.0));
        painter.setBrush(Qt::NoBrush);
        // The pen is 2 wide and centred on the outline, so an inset of 1.5 puts the stroke between
        // 0.5 and 2.5 pixels inside the edge, where the widget does not cut it off.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 4, 4);
    }
};

// Moves a spare card out of the viewport, where it is clipped away and never painted.
void park(QWidget* widget)
{
    // A card 200 high goes to y -201, so its last row lies at -2, just above the visible area.
    widget->move(0, -widget->height() - 1);
}

} // namespace

TessaryCollectionView::TessaryCollectionView(QWidget* parent)
    : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    // Always there, so showing it never narrows the grid and changes its columns.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setBackgroundRole(QPalette::Window);
    viewport()->setAutoFillBackground(true);
    verticalScrollBar()->setSingleStep(40);
    // A widget does not take ownership of a style set on it, so the scroll bar is made the style's
    // parent and deletes it.
    auto* barStyle = new BandedScrollBarStyle;
    barStyle->setParent(verticalScrollBar());
    verticalScrollBar()->setStyle(barStyle);
    // A child of the scroll area rather than of the viewport, so it lies beside the cards' parent
    // and can be raised above all of them.
    m_focusRing = new GridFocusRing(this);
}

TessaryCollectionView::~TessaryCollectionView() = default;

// Pooled cards are switched over along with the visible ones, because a card taken from the pool
// later is not attached again.
void TessaryCollectionView::setSource(const LibraryList* list, const CardEnvironment* environment)
{
    m_list = list;
    m_environment = environment;
    for (TessaryScreenshotCard* card : std::as_const(m_visibleCards))
        card->attach(list, environment);
    for (TessaryScreenshotCard* card : m_cardPool)
        card->attach(list, environment);
}

TessaryScreenshotCard* TessaryCollectionView::makeCard()
{
    auto* card = new TessaryScreenshotCard(viewport());
    ++m_cardsCreated;
    card->attach(m_list, m_environment);
    // A card is reused for many rows, so each handler asks for its row when the signal comes
    // instead of capturing it. A card that shows no row at that moment sends nothing on.
    connect(card, &TessaryScreenshotCard::openRequested, this, [this, card] {
        if (const std::optional<qsizetype> row = card->row())
            emit openRowRequested(*row);
    });
    connect(card, &TessaryScreenshotCard::selectRequested, this, [this, card] {
        if (const std::optional<qsizetype> row = card->row())
            emit selectRowRequested(*row);
    });
    connect(card, &TessaryScreenshotCard::restoreRequested, this, [this, card] {
        if (const std::optional<qsizetype> row = card->row())
            emit restoreRowRequested(*row);
    });
    return card;
}

// Frees a card for another row. It stays shown while parked, which is why layoutVisible checks
// isHidden before showing a card it takes from the pool.
void TessaryCollectionView::retire(TessaryScreenshotCard* card)
{
    card->leaveRow();
    park(card);
    m_cardPool.push_back(card);
}

// Starts over with new sections: every card and header goes back to its pool, and the selection
// and anchor are dropped without a selectionChanged. The cursor keeps its old path, which
// moveSelection follows only while that path is selected. The sections have to be in place before
// the scroll range and the layout are worked out from them.
void TessaryCollectionView::reloadData(GridSections sections)
{
    for (TessaryScreenshotCard* card : std::as_const(m_visibleCards)) {
        card->leaveRow();
        card->hide();
        m_cardPool.push_back(card);
    }
    m_visibleCards.clear();
    for (TessaryDateHeader* header : std::as_const(m_visibleHeaders)) {
        header->hide();
        m_headerPool.push_back(header);
    }
    m_visibleHeaders.clear();
    takeSections(std::move(sections));
    m_selection.clear();
    m_anchor.reset();
    cancelDeferredScroll();
    updateScrollRange();
    layoutVisible();
}

void TessaryCollectionView::takeSections(GridSections sections)
{
    m_titles = std::move(sections.titles);
    m_layout.setSections(std::move(sections.counts), sections.headerHeight);
}

// Carries cards and selection over an insertion (count above zero) or a removal (count below zero)
// at the flat row first, without a reload and without a selectionChanged. Everything is read in
// the old sections as flat rows, then the sections are replaced, then the rows become paths again.
void TessaryCollectionView::shiftItems(qsizetype first, qsizetype count, GridSections sections)
{
    cancelDeferredScroll();
    // With first 3 and count -2, rows 3 and 4 are gone and row 5 becomes 3. With count 2, row 3
    // becomes 5. Rows before first stay as they are.
    const auto moved = [&](qsizetype flat) -> std::optional<qsizetype> {
        if (flat < first)
            return flat;
        if (count < 0 && flat < first - count)
            return std::nullopt;
        return flat + count;
    };
    // Paths are read in the old sections, flat indices carried over to the new ones.
    const auto movedPath = [&](std::optional<IndexPath> path) -> std::optional<qsizetype> {
        if (!path || !m_layout.contains(*path))
            return std::nullopt;
        return moved(m_layout.flatIndex(*path));
    };
    std::vector<qsizetype> selected;
    for (const IndexPath& path : m_selection) {
        if (const std::optional<qsizetype> flat = movedPath(path))
            selected.push_back(*flat);
    }
    const std::optional<qsizetype> anchor = movedPath(m_anchor);
    const std::optional<qsizetype> cursor = movedPath(m_cursor);

    // Collected in a new hash, since a shifted key may equal the old key of a card not yet
    // handled. layoutVisible reuses a card found under its key without giving it a row, so the new
    // row has to be set here.
    QHash<qsizetype, TessaryScreenshotCard*> cards;
    for (auto it = m_visibleCards.cbegin(); it != m_visibleCards.cend(); ++it) {
        if (const std::optional<qsizetype> flat = moved(it.key())) {
            it.value()->moveToRow(*flat);
            cards.insert(*flat, it.value());
            continue;
        }
        retire(it.value());
    }
    m_visibleCards = std::move(cards);
    // Section numbers and titles may have moved; the few headers on screen are made again.
    for (TessaryDateHeader* header : std::as_const(m_visibleHeaders)) {
        header->hide();
        m_headerPool.push_back(header);
    }
    m_visibleHeaders.clear();
    // The turning point: paths read from the old layout must be flat rows by now, and paths made
    // after this belong to the new sections.
    takeSections(std::move(sections));

    const auto pathOf = [&](std::optional<qsizetype> flat) {
        return flat ? m_layout.indexPath(*flat) : std::nullopt;
    };
    m_selection.clear();
    for (const qsizetype flat : selected) {
        if (const std::optional<IndexPath> path = pathOf(flat))
            m_selection.insert(*path);
    }
    m_anchor = pathOf(anchor);
    m_cursor = pathOf(cursor);
    updateScrollRange();
    layoutVisible();
}

// Fits the cards to the viewport's width. When the card width changes, rows may break elsewhere
// and the old scroll offset would show other captures, so the first visible card is remembered and
// scrolled back to the top.
void TessaryCollectionView::updateItemSize()
{
    const GridItemSize size = gridItemSize(viewport()->width(), largestSectionCount, cardHeight);
    if (size == m_layout.itemSize())
        return;
    // Taken before the new size is set, because the layout pass that follows replaces the set of
    // visible cards.
    std::optional<IndexPath> anchor;
    if (size.width != m_layout.itemSize().width) {
        const std::vector<IndexPath> visible = indexPathsForVisibleItems();
        if (!visible.empty())
            anchor = visible.front();
    }
    m_layout.setItemSize(size);
    updateScrollRange();
    layoutVisible();
    if (anchor) {
        m_deferredAnchor = anchor;
        // Waits for the event loop, so the resize in progress is finished first. If several
        // resizes come before it fires, the first timer takes the latest anchor and the others
        // find none, so the grid scrolls back once.
        QTimer::singleShot(0, this, [this] {
            // New content or a return to the top since then dropped it.
            const std::optional<IndexPath> anchor = std::exchange(m_deferredAnchor, std::nullopt);
            if (anchor && m_layout.contains(*anchor))
                scrollToItem(*anchor);
        });
    }
}

// Puts the card's top edge at the top of the viewport, or as near as the scroll range allows. The
// path has to exist in the current sections; the deferred scroll checks that before calling.
void TessaryCollectionView::scrollToItem(IndexPath path)
{
    verticalScrollBar()->setValue(m_layout.itemRect(path).top());
}

void TessaryCollectionView::scrollToTop()
{
    // Otherwise a scroll still waiting from a resize would pull the grid away from the top again.
    cancelDeferredScroll();
    verticalScrollBar()->setValue(0);
}

// Replaces the selection without announcing it; changeSelection adds the signal for changes the
// user makes. Only cards on screen are updated here, the others get their state when layoutVisible
// brings them in.
void TessaryCollectionView::setSelectionIndexPaths(Selection selection)
{
    m_selection = std::move(selection);
    for (auto it = m_visibleCards.cbegin(); it != m_visibleCards.cend(); ++it) {
        const std::optional<IndexPath> path = m_layout.indexPath(it.key());
        it.value()->setSelected(path && m_selection.contains(*path));
    }
}

std::vector<IndexPath> TessaryCollectionView::indexPathsForVisibleItems() const
{
    std::vector<IndexPath> paths;
    paths.reserve(size_t(m_visibleCards.size()));
    for (auto it = m_visibleCards.cbegin(); it != m_visibleCards.cend(); ++it) {
        if (const std::optional<IndexPath> path = m_layout.indexPath(it.key()))
            paths.push_back(*path);
    }
    // The hash has no order of its own, and updateItemSize relies on the first path being the
    // earliest one on screen.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Sends the same request as the copy keys, even when the selection is empty.
void TessaryCollectionView::copy()
{
    if (m_copiesSelection)
        emit copySelectionRequested();
}

void TessaryCollectionView::updateScrollRange()
{
    const int page = viewport()->height();
    // Worked out in 64 bits and then capped, because the scroll bar holds an int. Content 5000
    // high in a viewport of 600 scrolls from 0 to 4400; content shorter than the viewport gives 0.
    const qint64 maximum = std::max<qint64>(0, m_layout.contentHeight() - page);
    verticalScrollBar()->setRange(0, int(std::min<qint64>(maximum, std::numeric_limits<int>::max())));
    verticalScrollBar()->setPageStep(page);
}

// Brings the widgets in line with the scroll position. Cards still in view are taken out of
// m_visibleCards and only moved, so whatever remains there has left the view. New rows are
// collected first and filled last, so that they can use the cards just retired before any new one
// is made.
void TessaryCollectionView::layoutVisible()
{
    const int top = verticalScrollBar()->value();
    const int width = viewport()->width();
    QHash<qsizetype, TessaryScreenshotCard*> shown;
    QHash<int, TessaryDateHeader*> headers;
    std::vector<std::pair<qsizetype, QRect>> entering;
    m_layout.forEachVisible(
        top, qint64(top) + viewport()->height(), width,
        [&](IndexPath path, QRect rect) {
            const qsizetype key = m_layout.flatIndex(path);
            if (TessaryScreenshotCard* card = m_visibleCards.take(key)) {
                card->setGeometry(rect.translated(0, -top));
                shown.insert(key, card);
            } else {
                entering.emplace_back(key, rect);
            }
        },
        [&](int section, QRect rect) {
            TessaryDateHeader* header = m_visibleHeaders.take(section);
            if (!header) {
                if (m_headerPool.empty()) {
                    header = new TessaryDateHeader(viewport());
                } else {
                    header = m_headerPool.back();
                    m_headerPool.pop_back();
                }
                // Set only when a header comes into view. A header already on screen keeps its
                // text, so reloadData and shiftItems send all headers back before they change the
                // titles.
                header->label()->setText(section < m_titles.size() ? m_titles.at(section) : QString());
                header->show();
            }
            header->setGeometry(rect.translated(0, -top));
            headers.insert(section, header);
        });
    // Cards scrolled out of view wait above the viewport, shown but clipped away: showing a hidden
    // child under the pointer costs a round trip to the X server for its enter and leave events, once
    // per card at every scroll step. The few headers are hidden.
    for (TessaryScreenshotCard* card : std::as_const(m_visibleCards))
        retire(card);
    for (TessaryDateHeader* header : std::as_const(m_visibleHeaders)) {
        header->hide();
        m_headerPool.push_back(header);
    }
    for (const auto& [key, rect] : entering) {
        TessaryScreenshotCard* card = nullptr;
        if (m_cardPool.empty()) {
            card = makeCard();
        } else {
            card = m_cardPool.back();
            m_cardPool.pop_back();
        }
        card->setGeometry(rect.translated(0, -top));
        const IndexPath path = *m_layout.indexPath(key);
        // A card from the pool still carries the selected state of its former row, so this is set
        // for every row that enters.
        card->setSelected(m_selection.contains(path));
        card->showRow(key);
        if (card->isHidden())
            card->show();
        shown.insert(key, card);
    }
    m_visibleCards = std::move(shown);
    m_visibleHeaders = std::move(headers);
}

void TessaryCollectionView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    m_focusRing->setGeometry(viewport()->geometry());
    updateItemSize();
    // updateItemSize returns early when the card size is unchanged, yet a new viewport height
    // still alters the range and the rows in view.
    updateScrollRange();
    layoutVisible();
}

void TessaryCollectionView::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    // Only a focus the keyboard brought is shown; a click already shows where the user is.
    const Qt::FocusReason reason = event->reason();
    if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
        reason == Qt::ShortcutFocusReason) {
        m_focusRing->setGeometry(viewport()->geometry());
        m_focusRing->raise();
        m_focusRing->show();
    }
}

void TessaryCollectionView::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    m_focusRing->hide();
}

// The deltas are not needed: layoutVisible reads the scroll bar's value and places every visible
// card anew.
void TessaryCollectionView::scrollContentsBy(int, int)
{
    layoutVisible();
}

// The chord has to be exactly Ctrl or exactly Meta with C; Ctrl+Shift+C does not match.
bool TessaryCollectionView::isCopyKey(const QKeyEvent* event) const
{
    const Qt::KeyboardModifiers chord = event->modifiers() & kChordModifiers;
    return event->key() == Qt::Key_C && (chord == Qt::ControlModifier || chord == Qt::MetaModifier);
}

bool TessaryCollectionView::event(QEvent* event)
{
    // The copy keys belong to the grid while it has the focus and something is selected, ahead of any
    // window shortcut on the same keys.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (m_copiesSelection && !m_selection.empty() && isCopyKey(key)) {
            // Accepting the override makes Qt deliver the press as an ordinary key event, which
            // keyPressEvent turns into the copy request.
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void TessaryCollectionView::keyPressEvent(QKeyEvent* event)
{
    if (m_copiesSelection && isCopyKey(event)) {
        emit copySelectionRequested();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Space:
        emit openSelectionRequested();
        return;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        emit deleteSelectionRequested();
        return;
    // Handled here because the base class would scroll on the arrow keys instead of moving the
    // selection.
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        moveSelection(event->key(), event->modifiers().testFlag(Qt::ShiftModifier));
        return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}

// The layout works in content coordinates: with the grid scrolled to 300, a point at y 50 in the
// viewport is looked up at 350.
std::optional<IndexPath> TessaryCollectionView::itemAtViewportPoint(QPoint point) const
{
    return m_layout.itemAt(point + QPoint(0, verticalScrollBar()->value()));
}

void TessaryCollectionView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        selectWithClick(itemAtViewportPoint(event->position().toPoint()), event->modifiers());
    // Hidden by hand, because a grid that already has the focus gets no focusInEvent or
    // focusOutEvent from setFocus, and a ring left from tabbing would stay.
    m_focusRing->hide();
    setFocus(Qt::MouseFocusReason);
}

void TessaryCollectionView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Qt sends the second press of a double click here and not to mousePressEvent. The open
    // request names no row, so the selection has to be settled before it is emitted.
    selectWithClick(itemAtViewportPoint(event->position().toPoint()), event->modifiers());
    setFocus(Qt::MouseFocusReason);
    emit openSelectionRequested();
}

void TessaryCollectionView::contextMenuEvent(QContextMenuEvent* event)
{
    const std::optional<IndexPath> path = itemAtViewportPoint(event->pos());
    TessaryScreenshotCard* card = path ? cardAt(*path) : nullptr;
    if (!card) {
        // Between cards the click is the window's to answer.
        event->ignore();
        return;
    }
    // The capture under the pointer, whatever is selected; the selection stays.
    card->makeMenu()->popup(event->globalPos());
}

// A plain click selects one card, or clears the selection when it lands between cards; with an
// active modifier such a miss changes nothing. Ctrl wins when Shift is held too.
void TessaryCollectionView::selectWithClick(std::optional<IndexPath> path, Qt::KeyboardModifiers modifiers)
{
    const bool toggle = m_multipleSelection && modifiers.testFlag(Qt::ControlModifier);
    const bool extend = m_multipleSelection && modifiers.testFlag(Qt::ShiftModifier);
    if (!path) {
        if (!toggle && !extend)
            changeSelection({});
        return;
    }
    Selection selection;
    if (toggle) {
        selection = m_selection;
        if (!selection.erase(*path))
            selection.insert(*path);
        // The toggled card becomes the anchor even when the click has just deselected it.
        m_anchor = path;
    } else if (extend && m_anchor && m_layout.contains(*m_anchor)) {
        // The range from the anchor joins what is selected.
        selection = m_selection;
        // The anchor stays put, so with the anchor at row 2 a Shift click on row 5 adds 2 to 5,
        // and a following one on row 3 leaves all four selected. Without an anchor in the layout
        // the click counts as a plain one.
        const qsizetype from = m_layout.flatIndex(*m_anchor);
        const qsizetype to = m_layout.flatIndex(*path);
        for (qsizetype flat = std::min(from, to); flat <= std::max(from, to); ++flat)
            selection.insert(*m_layout.indexPath(flat));
    } else {
        selection = {*path};
        m_anchor = path;
    }
    m_cursor = path;
    changeSelection(std::move(selection));
}

void TessaryCollectionView::moveSelection(int key, bool extend)
{
    if (m_layout.totalItems() == 0)
        return;
    // Movement starts at the cursor if it is still selected, else at the first selected path; with
    // nothing selected any arrow key picks the first card.
    std::optional<IndexPath> from = m_cursor && m_selection.contains(*m_cursor) ? m_cursor : std::nullopt;
    if (!from && !m_selection.empty())
        from = *m_selection.begin();
    std::optional<IndexPath> next;
    if (!from) {
        next = m_layout.indexPath(0);
    } else if (key == Qt::Key_Left || key == Qt::Key_Right) {
        next = m_layout.indexPath(m_layout.flatIndex(*from) + (key == Qt::Key_Left ? -1 : 1));
    } else {
        next = m_layout.verticalNeighbour(*from, key == Qt::Key_Up ? -1 : 1);
    }
    // No neighbour in that direction leaves selection and scroll position alone.
    if (!next)
        return;
    m_cursor = next;
    if (extend && m_multipleSelection && m_anchor && m_layout.contains(*m_anchor)) {
        // Unlike a Shift click, the range replaces the selection, so it can shrink: with the
        // anchor at row 4 and rows 4 to 6 selected, Shift+Left from 6 leaves 4 and 5.
        Selection selection;
        const qsizetype a = m_layout.flatIndex(*m_anchor);
        const qsizetype b = m_layout.flatIndex(*next);
        for (qsizetype flat = std::min(a, b); flat <= std::max(a, b); ++flat)
            selection.insert(*m_layout.indexPath(flat));
        changeSelection(std::move(selection));
    } else {
        m_anchor = next;
        changeSelection({*next});
    }
    // Bring the card into view.
    const QRect rect = m_layout.itemRect(*next);
    // A card above the view is lined up with its top edge, one below with its bottom edge. In a
    // viewport of 600 a card whose last row is 899 scrolls to 300, which shows rows 300 to 899.
    const int top = verticalScrollBar()->value();
    if (rect.top() < top)
        verticalScrollBar()->setValue(rect.top());
    else if (rect.bottom() > top + viewport()->height())
        verticalScrollBar()->setValue(rect.bottom() - viewport()->height() + 1);
}

// An unchanged selection is not announced. Otherwise the new one is stored and shown on the cards
// before the signal, so its receivers read the current state.
void TessaryCollectionView::changeSelection(Selection selection)
{
    if (selection == m_selection)
        return;
    setSelectionIndexPaths(std::move(selection));
    emit selectionChanged();
}

} // namespace tessary
