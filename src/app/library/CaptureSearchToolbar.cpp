/*
 * Builds the bar's widgets once, then keeps them in step with the host. Control runs in a loop: a
 * key press, click or sort choice writes to the host, the host emits changed, and refresh copies
 * the host's values back into the widgets. The handlers therefore don't update the heading, search
 * field or chips themselves. Two separate inputs remain: the bar's width, which resizeEvent hands
 * to applyWidth to turn the box layouts, and the popover's open state, which goes through
 * setShowingFilters. Both refresh and applyWidth use the widgets without null checks, so they may
 * run only after the constructor has built them.
 */
#include "app/library/CaptureSearchToolbar.h"
#include "app/widgets/WidgetColors.h"

#include "app/library/FiltersHost.h"
#include "app/library/FiltersPopover.h"
#include "app/widgets/AppAccentColor.h"
#include "app/widgets/WidgetStyle.h"

#include <QAction>
#include <QBoxLayout>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHideEvent>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QToolButton>

#include <optional>
#include <utility>

namespace tessary {
namespace {

const QString kSearching = QStringLiteral("Searching\u2026");

QColor secondaryText(const QPalette& palette)
{
    return palette.color(QPalette::PlaceholderText);
}

// Mouse events pass through the label to whatever lies beneath it, so a click on a button's text
// or icon counts as a click on the button.
QLabel* passiveLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// A flat button drawn as a rounded shape (a capsule when the radius is none) behind a layout of labels.
class ShapeButton : public QAbstractButton {
public:
    // The size comes from the layout the caller installs on the button, not from the button's own
    // text.
    explicit ShapeButton(QWidget* parent, std::optional<qreal> radius = std::nullopt)
        : QAbstractButton(parent)
        , m_radius(radius)
    {
        // Fixed in both directions keeps the button at its size hint, so spare room in a row goes
        // elsewhere.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    void setFill(QColor fill)
    {
        m_fill = fill;
        update();
    }

    // Without a layout the hint is an invalid size, so a layout has to be installed before the
    // button can take up room.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // Paints only the shape and the focus outline. The button's text property is not drawn here;
    // the visible words are child labels, which paint themselves on top.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF shape = rect();
        // With no radius given, half the height makes the ends semicircles: a chip 28 high gets a
        // radius of 14.
        const qreal radius = m_radius.value_or(shape.height() / 2);
        QPainterPath path;
        path.addRoundedRect(shape, radius, radius);
        painter.fillPath(path, m_fill);
        if (hasFocus()) {
            painter.setPen(QPen(withAlpha(appAccentColor(palette()), 0.6f), 1));
            painter.drawPath(path);
        }
    }

private:
    std::optional<qreal> m_radius;
    QColor m_fill = Qt::transparent;
};

// The search field's rounded, faintly tinted box: 150 to 380 wide, 280 when there is room.
class SearchBox : public QFrame {
public:
    using QFrame::QFrame;

    // Only the preferred width is set here. The limits are set on the box in buildSearchField, and
    // its Preferred policy lets the layout move between them.
    QSize sizeHint() const override { return {280, QFrame::sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 7, 7);
        painter.fillPath(path, withAlpha(palette().color(QPalette::WindowText), 0.045f));
    }
};

} // namespace

// The chip is returned without a click handler. Leaving out the radius gives it the capsule shape.
QAbstractButton* CaptureSearchToolbar::filterChip(const QString& label, QWidget* parent)
{
    auto* chip = new ShapeButton(parent);
    const QColor accent = appAccentColor(chip->palette());
    chip->setFill(withAlpha(accent, 0.09f));
    chip->setAccessibleName(QStringLiteral("Remove filter: ") + label);
    // Not painted, but it lets the label be read back through text(), while the child label below
    // shows it.
    chip->setText(label);
    auto* layout = new QHBoxLayout(chip);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->setSpacing(6);
    QLabel* text = passiveLabel(label, chip);
    // A label can carry a tag, and QLabel would otherwise guess at rich text: a tag such as
    // <b>x</b> would show as a bold x instead of its literal characters.
    text->setTextFormat(Qt::PlainText);
    text->setFont(pixelFont(chip->font(), 12));
    auto* mark = passiveLabel(QStringLiteral("\u2715"), chip);
    mark->setFont(pixelFont(chip->font(), 9, QFont::Medium));
    setTextColor(text, accent);
    setTextColor(mark, accent);
    layout->addWidget(text);
    layout->addWidget(mark);
    return chip;
}

// The host is held by reference, so it must outlive the toolbar.
CaptureSearchToolbar::CaptureSearchToolbar(FiltersHost& host, QWidget* parent)
    : QWidget(parent)
    , m_host(host)
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(16);
    // Creates m_mainRow, so it has to run before the layout is added on the next line.
    buildMainRow();
    root->addLayout(m_mainRow);

    m_chipRow = new QScrollArea(this);
    m_chipRow->setFrameShape(QFrame::NoFrame);
    m_chipRow->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_chipRow->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The strip grows with the viewport, which lets its trailing stretch push the chips to the
    // left. When the chips need more width than there is, the strip keeps its minimum and scrolls,
    // with both bars hidden.
    m_chipRow->setWidgetResizable(true);
    m_chipRow->viewport()->setAutoFillBackground(false);
    m_chipStrip = new QWidget(m_chipRow);
    auto* strip = new QHBoxLayout(m_chipStrip);
    strip->setContentsMargins(0, 0, 0, 0);
    strip->setSpacing(7);
    m_chipRow->setWidget(m_chipStrip);
    root->addWidget(m_chipRow);

    m_findAction = new QAction(QStringLiteral("Find captures"), this);
    m_findAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    m_findAction->setShortcutContext(Qt::WindowShortcut);
    connect(m_findAction, &QAction::triggered, this,
            [this] { m_searchField->setFocus(Qt::ShortcutFocusReason); });
    // A shortcut works only once its action belongs to a widget; being a child object of the
    // toolbar is not enough.
    addAction(m_findAction);

    connect(&m_host, &FiltersHost::changed, this, &CaptureSearchToolbar::refresh);
    // Needed even though resizeEvent also lays out: m_availableWidth starts at 800, so a first
    // resize to exactly 800 is taken as no change and would leave the directions, spacing and
    // alignments unset.
    applyWidth();
    refresh();
}

CaptureSearchToolbar::~CaptureSearchToolbar() = default;

void CaptureSearchToolbar::buildMainRow()
{
    m_titleBlock = new QWidget(this);
    auto* titles = new QVBoxLayout(m_titleBlock);
    titles->setContentsMargins(0, 0, 0, 0);
    titles->setSpacing(4);
    m_title = new QLabel(m_titleBlock);
    m_title->setFont(pixelFont(font(), 25, QFont::DemiBold));
    m_title->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_count = new QLabel(m_titleBlock);
    m_count->setFont(pixelFont(font(), 12));
    setTextColor(m_count, secondaryText(palette()));
    titles->addWidget(m_title);
    titles->addWidget(m_count);

    m_controlsBlock = new QWidget(this);
    // Expanding takes the width the title leaves over; inside the block, the leading stretch then
    // moves the search field and buttons to the right.
    m_controlsBlock->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // A plain QBoxLayout, like m_mainRow, because applyWidth changes its direction at run time.
    m_controlsRow = new QBoxLayout(QBoxLayout::LeftToRight, m_controlsBlock);
    m_controlsRow->setContentsMargins(0, 0, 0, 0);
    m_controlsRow->setSpacing(10);
    // Uses m_controlsBlock as the parent of the box, so the block must already exist.
    m_searchBox = buildSearchField();

    m_buttons = new QWidget(m_controlsBlock);
    auto* buttons = new QHBoxLayout(m_buttons);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(10);
    auto* filters = new ShapeButton(m_buttons, 7);
    filters->setText(QStringLiteral("Filters"));
    auto* face = new QHBoxLayout(filters);
    face->setContentsMargins(10, 8, 10, 8);
    face->setSpacing(6);
    auto* icon = passiveLabel(QString(), filters);
    icon->setPixmap(QIcon::fromTheme(QStringLiteral("view-filter")).pixmap(14, 14));
    face->addWidget(icon);
    face->addWidget(passiveLabel(QStringLiteral("Filters"), filters));
    m_badge = passiveLabel(QString(), filters);
    m_badge->setFont(pixelFont(font(), 11, QFont::DemiBold));
    m_badge->setContentsMargins(5, 0, 5, 0);
    m_badge->setAlignment(Qt::AlignCenter);
    face->addWidget(m_badge);
    connect(filters, &QAbstractButton::clicked, this, [this] { setShowingFilters(!m_showingFilters); });
    // Kept as a QAbstractButton, yet refreshFiltersButton casts it back to ShapeButton with
    // static_cast, so no other button class may be stored here.
    m_filtersButton = filters;

    m_sortPicker = new QComboBox(m_buttons);
    m_sortPicker->setFixedWidth(130);
    m_sortPicker->setToolTip(QStringLiteral("Sort captures"));
    m_sortPicker->setAccessibleName(QStringLiteral("Sort captures"));
    // Whether relevance is offered is decided once, while the bar is built. A skipped entry shifts
    // the positions after it, so each item carries its sort value as data and nothing relies on
    // the index matching the enum.
    for (LibrarySearchSort sort : LibrarySearchSort::allCases()) {
        if (sort == LibrarySearchSort::relevance && m_host.isProtected())
            continue;
        m_sortPicker->addItem(sort.rawValue(), int(sort));
    }
    // The activated signal comes from a user's choice only, so setting the index in refresh does
    // not write the sort back to the host.
    connect(m_sortPicker, &QComboBox::activated, this, [this](int index) {
        m_host.setSort(LibrarySearchSort::Value(m_sortPicker->itemData(index).toInt()));
    });
    buttons->addWidget(filters);
    buttons->addWidget(m_sortPicker);

    m_controlsRow->addStretch();
    m_controlsRow->addWidget(m_searchBox);
    m_controlsRow->addWidget(m_buttons);

    m_mainRow = new QBoxLayout(QBoxLayout::LeftToRight);
    m_mainRow->addWidget(m_titleBlock);
    m_mainRow->addWidget(m_controlsBlock);
}

QWidget* CaptureSearchToolbar::buildSearchField()
{
    // Read once: the tooltip, placeholder and accessible name keep the wording chosen here for the
    // life of the bar.
    const bool isProtected = m_host.isProtected();
    auto* box = new SearchBox(m_controlsBlock);
    box->setMinimumWidth(150);
    box->setMaximumWidth(380);
    box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    box->setToolTip(isProtected
                        ? QStringLiteral("Search titles, tags, visible text, notes, AI descriptions and "
                                         "source apps in Protected.")
                        : QStringLiteral("Search titles, tags, visible text, notes, AI descriptions and "
                                         "source apps. Put a phrase in double quotes."));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(9, 9, 9, 9);
    row->setSpacing(7);
    auto* glass = new QLabel(box);
    glass->setPixmap(QIcon::fromTheme(QStringLiteral("edit-find")).pixmap(14, 14));
    row->addWidget(glass);

    m_searchField = new QLineEdit(box);
    m_searchField->setFrame(false);
    m_searchField->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_searchField->setPlaceholderText(isProtected ? QStringLiteral("Search Protected\u2026")
                                                  : QStringLiteral("Search captures\u2026"));
    m_searchField->setAccessibleName(isProtected ? QStringLiteral("Search Protected")
                                                 : QStringLiteral("Search captures"));
    // A transparent base lets the tinted box behind the field show through.
    QPalette fieldPalette = m_searchField->palette();
    fieldPalette.setColor(QPalette::Base, Qt::transparent);
    m_searchField->setPalette(fieldPalette);
    // textEdited is emitted for the user's edits but not for setText, so when refresh fills the
    // field the query is not sent to the host again.
    connect(m_searchField, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_host.setQuery(text); });
    row->addWidget(m_searchField, 1);

    m_clearSearch = new QToolButton(box);
    m_clearSearch->setAutoRaise(true);
    m_clearSearch->setAccessibleName(QStringLiteral("Clear search"));
    m_clearSearch->setIcon(QIcon::fromTheme(QStringLiteral("edit-clear")));
    // An icon theme may lack this icon; the button would then be blank, so it falls back to a text
    // cross.
    if (m_clearSearch->icon().isNull())
        m_clearSearch->setText(QStringLiteral("\u2715"));
    // Clicking the button leaves the keyboard focus where it is, so the user can clear the query
    // and go on typing.
    m_clearSearch->setFocusPolicy(Qt::NoFocus);
    // Clears the host's query, not the field; the field empties when refresh sees the new value.
    connect(m_clearSearch, &QToolButton::clicked, this, [this] { m_host.setQuery(QString()); });
    row->addWidget(m_clearSearch);

    m_findHint = new QLabel(QStringLiteral("Ctrl+F"), box);
    m_findHint->setFont(pixelFont(font(), 10));
    setTextColor(m_findHint, withAlpha(secondaryText(palette()), 0.6f));
    row->addWidget(m_findHint);
    return box;
}

// Reads a new snapshot from the host at each call. The badge count and the chips are both derived
// from it.
FilterSelection CaptureSearchToolbar::selection() const
{
    return FilterSelection{.filters = m_host.filters(),
                           .category = m_host.category(),
                           .sourceApplicationID = m_host.sourceApplicationID()};
}

int CaptureSearchToolbar::activeFilterCount() const
{
    // The qualification is needed: inside the class the bare name finds this member, which takes
    // no argument, and hides the free function.
    return tessary::activeFilterCount(selection());
}

QString CaptureSearchToolbar::countLine() const
{
    return m_host.searching() ? kSearching : m_host.resultLabel();
}

// Opens or closes the popover and is the one place that changes the flag. The button, the
// popover's closed signal and hideEvent all come through here.
void CaptureSearchToolbar::setShowingFilters(bool showing)
{
    if (showing == m_showingFilters)
        return;
    // Set before the popover is touched: if close() emits closed, the handler calls back with
    // false, finds the flag already false and returns instead of closing twice.
    m_showingFilters = showing;
    if (showing) {
        m_popover = new FiltersPopover(*this);
        connect(m_popover, &FiltersPopover::closed, this, [this] { setShowingFilters(false); });
        m_popover->showBelow(m_filtersButton);
    } else if (m_popover) {
        // The member is cleared first, so a refresh that arrives during the close skips this
        // popover. Deletion is deferred because this code may be running inside the popover's own
        // closed signal.
        FiltersPopover* popover = m_popover;
        m_popover = nullptr;
        popover->close();
        popover->deleteLater();
    }
}

void CaptureSearchToolbar::setTagDraft(const QString& text)
{
    m_tagDraft = text;
    // An open popover is told about the new draft; while it is closed, the text simply waits in
    // m_tagDraft.
    if (m_popover)
        m_popover->refresh();
}

void CaptureSearchToolbar::addFilterTags(const QString& text)
{
    // Edits a copy, and writes it to the host only when the helper returns true. The draft is
    // emptied in either case.
    CaptureSearchFilters filters = m_host.filters();
    if (tessary::addFilterTags(filters, text))
        m_host.setFilters(filters);
    setTagDraft(QString());
}

void CaptureSearchToolbar::removeFilterTag(const QString& tag)
{
    CaptureSearchFilters filters = m_host.filters();
    if (tessary::removeFilterTag(filters, tag))
        m_host.setFilters(filters);
}

void CaptureSearchToolbar::resetFromToolbar()
{
    setTagDraft(QString());
    m_host.resetFilters();
}

// Dates, capture types and favourites are fields of the filters, so those cases change the copy
// and share the write at the end. The source application and category have setters of their own on
// the host, and those cases return early.
void CaptureSearchToolbar::removeChip(const FilterChip& chip)
{
    CaptureSearchFilters filters = m_host.filters();
    switch (chip.kind) {
    case FilterChip::Kind::date:
        filters.datePreset = CaptureDatePreset::anyTime;
        break;
    case FilterChip::Kind::captureType:
        filters.mediaKind.reset();
        break;
    case FilterChip::Kind::sourceApplication:
        m_host.setSourceApplicationID(std::nullopt);
        return;
    case FilterChip::Kind::category:
        // Removing the category filter means choosing "All", not an empty string.
        m_host.setCategory(QStringLiteral("All"));
        return;
    case FilterChip::Kind::tag:
        // This call writes the filters itself. Going on to the shared write would put back the
        // copy taken above, which still contains the tag.
        removeFilterTag(chip.tag);
        return;
    case FilterChip::Kind::favorites:
        filters.favoritesOnly = false;
        break;
    }
    m_host.setFilters(filters);
}

// Follows the order of the strip. The trailing stretch has no widget and is skipped, while "Clear
// all" passes the cast as a QToolButton. The list is empty until the first filter appears; once
// the filters are cleared again, "Clear all" alone stays in the hidden row.
QList<QAbstractButton*> CaptureSearchToolbar::chipButtons() const
{
    QList<QAbstractButton*> chips;
    QLayout* strip = m_chipStrip->layout();
    for (int i = 0; i < strip->count(); ++i) {
        if (auto* button = qobject_cast<QAbstractButton*>(strip->itemAt(i)->widget()))
            chips.append(button);
    }
    return chips;
}

void CaptureSearchToolbar::refresh()
{
    m_title->setText(m_host.title());
    m_count->setText(countLine());
    const QString query = m_host.query();
    // Compared first because setText moves the cursor to the end and drops the selection, which
    // would disturb someone typing in the middle of a query.
    if (m_searchField->text() != query)
        m_searchField->setText(query);
    m_clearSearch->setVisible(!query.isEmpty());
    m_findHint->setVisible(query.isEmpty());
    // findData gives -1 for a sort that is not in the list, such as relevance with a protected
    // host, and the picker then shows no entry.
    const int sortIndex = m_sortPicker->findData(int(m_host.sort()));
    if (m_sortPicker->currentIndex() != sortIndex) {
        // The change comes from the host, so the picker's own signals stay quiet about it.
        const QSignalBlocker blocker(m_sortPicker);
        m_sortPicker->setCurrentIndex(sortIndex);
    }
    const int count = activeFilterCount();
    refreshFiltersButton(count);
    refreshChips();
    if (m_popover)
        m_popover->refresh();
}

void CaptureSearchToolbar::refreshFiltersButton(int count)
{
    auto* button = static_cast<ShapeButton*>(m_filtersButton);
    const QColor accent = appAccentColor(palette());
    const QColor primary = palette().color(QPalette::WindowText);
    button->setFill(count == 0 ? withAlpha(primary, 0.035f) : withAlpha(accent, 0.1f));
    // Recolours each label in the button, the badge included, so a new label added to its face is
    // covered without further code.
    for (QLabel* label : button->findChildren<QLabel*>())
        setTextColor(label, count == 0 ? primary : accent);
    button->setAccessibleName(QStringLiteral("Filters, %1 active").arg(count));
    m_badge->setText(QString::number(count));
    // A hidden badge takes no room in the layout, so the button is narrower at a count of 0.
    m_badge->setVisible(count >= 1);
    QPalette badge = m_badge->palette();
    badge.setColor(QPalette::Window, withAlpha(accent, 0.13f));
    m_badge->setPalette(badge);
    // The translucent Window colour set above is painted only when the label fills its own
    // background.
    m_badge->setAutoFillBackground(true);
    button->updateGeometry();
}

void CaptureSearchToolbar::refreshChips()
{
    // The list is built from the host's state each time and compared with the one last shown, so a
    // keystroke or a new result count does not rebuild the buttons and lose their focus.
    const QList<FilterChip> chips =
        filterChips(selection(), m_host.applications(), m_host.timeZone(), locale());
    // Set before the early return, so the row starts out hidden when the first list is empty and
    // equals the initial m_shownChips.
    m_chipRow->setVisible(!chips.isEmpty());
    if (chips == m_shownChips)
        return;
    m_shownChips = chips;
    QLayout* strip = m_chipStrip->layout();
    // A chip may be the sender of the click that removed its filter; it goes once the click is over.
    while (QLayoutItem* item = strip->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Deferred deletion leaves the widget alive for a while, no longer placed by the
            // layout; hiding it keeps it from being drawn over the new chips.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands over the layout item, and deleting it does not delete the widget, which is
        // why the widget is dealt with separately above.
        delete item;
    }
    for (const FilterChip& chip : chips) {
        QAbstractButton* button = filterChip(chip.label, m_chipStrip);
        // The chip is captured by value, since the loop variable and the list it comes from are
        // gone by the time of a click.
        connect(button, &QAbstractButton::clicked, this, [this, chip] { removeChip(chip); });
        strip->addWidget(button);
    }
    auto* clearAll = new QToolButton(m_chipStrip);
    clearAll->setText(QStringLiteral("Clear all"));
    clearAll->setAutoRaise(true);
    clearAll->setFont(pixelFont(font(), 12));
    clearAll->setContentsMargins(6, 0, 6, 0);
    setTextColor(clearAll, secondaryText(palette()));
    connect(clearAll, &QToolButton::clicked, this, &CaptureSearchToolbar::resetFromToolbar);
    strip->addWidget(clearAll);
    // The loop above removed the old stretch too, so it is added again at each rebuild. The cast
    // relies on the constructor giving the strip a QHBoxLayout.
    static_cast<QHBoxLayout*>(strip)->addStretch();
    m_chipRow->setFixedHeight(m_chipStrip->sizeHint().height());
}

// Applies two independent tests to m_availableWidth. At 600, for example, the title goes above the
// controls, while the search field and buttons still share a row.
void CaptureSearchToolbar::applyWidth()
{
    if (isOneRow()) {
        m_mainRow->setDirection(QBoxLayout::LeftToRight);
        m_mainRow->setSpacing(24);
        m_mainRow->setAlignment(m_titleBlock, Qt::AlignVCenter);
    } else {
        m_mainRow->setDirection(QBoxLayout::TopToBottom);
        m_mainRow->setSpacing(16);
        m_mainRow->setAlignment(m_titleBlock, Qt::AlignLeft);
    }
    const bool controlsInRow = hasControlsInOneRow();
    m_controlsRow->setDirection(controlsInRow ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // An aligned item keeps its hinted size along that axis instead of filling its cell, so the
    // stacked search field does not stretch across the bar.
    const Qt::Alignment alignment = controlsInRow ? Qt::AlignVCenter : Qt::AlignLeft;
    m_controlsRow->setAlignment(m_searchBox, alignment);
    m_controlsRow->setAlignment(m_buttons, alignment);
}

void CaptureSearchToolbar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Turning the layouts can change the bar's height and bring another resize event; comparing
    // the width alone ends that round at once.
    if (event->size().width() == m_availableWidth)
        return;
    m_availableWidth = event->size().width();
    applyWidth();
}

void CaptureSearchToolbar::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Leaving the screen, not a minimised window, closes the popover and drops the typed tags.
    if (event->spontaneous())
        return;
    // Runs first, so no popover is left to refresh and the draft can be cleared directly instead
    // of through setTagDraft.
    setShowingFilters(false);
    m_tagDraft.clear();
}

} // namespace tessary
