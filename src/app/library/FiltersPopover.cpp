/*
 * Builds a popup of filter controls and keeps them in line with the toolbar's host. The controls
 * are made once; a user's edit copies the host's filter record, changes one part and writes it
 * back, and refresh() carries values the other way, from host to controls. Here only the
 * constructor calls refresh(), so the owner calls it again when the host changes. Setting a
 * control from the host must not count as an edit, so the code either listens to signals that only
 * a user causes or blocks them while it updates. The unfinished tag text lives in the toolbar, and
 * only the list of tags last drawn is remembered here.
 */
#include "app/library/FiltersPopover.h"

#include "app/library/CaptureSearchToolbar.h"
#include "app/library/FiltersHost.h"
#include "app/widgets/AppAccentColor.h"
#include "app/widgets/TagAutocompleteInput.h"
#include "app/widgets/WidgetStyle.h"
#include "core/ai/ScreenshotCategory.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QGridLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace tessary {
namespace {

QString rgba(QColor color, float alpha)
{
    // Replaces the colour's own alpha instead of scaling it; the parameter is a copy, so the
    // caller's colour is untouched.
    color.setAlphaF(alpha);
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF());
}

QLabel* smallCaption(const QString& text, int pixels, QWidget* parent)
{
    QLabel* label = placeholderLabel(text, parent);
    label->setFont(pixelFont(label->font(), pixels));
    return label;
}

QPushButton* accentTextButton(const QString& text, int pixels, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setFont(pixelFont(button->font(), pixels));
    // The disabled colour needs its own rule, since the style sheet's colour would otherwise apply
    // to both states and a disabled Reset would look active.
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; color: %1; }"
                                         "QPushButton:disabled { color: %2; }")
                              .arg(rgba(appAccentColor(button->palette()), 1.0f),
                                   rgba(button->palette().color(QPalette::PlaceholderText), 0.6f)));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

QDateEdit* dateField(const QString& title, QWidget* parent)
{
    auto* field = new QDateEdit(parent);
    // The title is not drawn by the field; buildDateSection reads it back from here for the
    // caption above it.
    field->setAccessibleName(title);
    field->setCalendarPopup(true);
    field->setDisplayFormat(QStringLiteral("MMM d, yyyy"));
    // QDateEdit starts at 1752 by default and pulls earlier dates up to its minimum, so the range
    // is widened to show such days unchanged.
    field->setMinimumDate(QDate(100, 1, 1));
    field->setMaximumDate(QDate(9999, 12, 31));
    return field;
}

} // namespace

FiltersPopover::FiltersPopover(CaptureSearchToolbar& toolbar)
    : QWidget(&toolbar, Qt::Popup)
    , m_toolbar(toolbar)
{
    // A click on the Filters button while open only closes it, rather than closing and reopening.
    setAttribute(Qt::WA_NoMouseReplay);
    setAccessibleName(QStringLiteral("Filters"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(18);
    // Ties the window to the layout's size hint, so it grows and shrinks as the tag list, its
    // caption and the custom range button come and go.
    column->setSizeConstraint(QLayout::SetFixedSize);
    // The 44 is the left and right margins of 22 each, which makes the whole popover at least
    // kWidth wide.
    column->addStrut(kWidth - 44);

    auto* header = new QHBoxLayout;
    auto* heading = new QLabel(QStringLiteral("Filters"), this);
    heading->setFont(pixelFont(font(), 13, QFont::DemiBold));
    header->addWidget(heading);
    header->addStretch();
    m_reset = accentTextButton(QStringLiteral("Reset"), 13, this);
    connect(m_reset, &QPushButton::clicked, this, [this] { m_toolbar.resetFromToolbar(); });
    header->addWidget(m_reset);
    column->addLayout(header);

    column->addWidget(buildDateSection());
    column->addWidget(sunkenDivider(QFrame::HLine, this));
    column->addWidget(buildGrid());
    column->addWidget(sunkenDivider(QFrame::HLine, this));

    auto* footer = new QHBoxLayout;
    m_count = smallCaption(QString(), 11, this);
    footer->addWidget(m_count);
    footer->addStretch();
    m_done = new QPushButton(QStringLiteral("Done"), this);
    // Qt gives default buttons their Return key only inside a QDialog, so here keyPressEvent does
    // that part.
    m_done->setDefault(true);
    connect(m_done, &QPushButton::clicked, this, &FiltersPopover::done);
    footer->addWidget(m_done);
    column->addLayout(footer);

    // Has to come last, because it writes to controls that the build functions above create.
    refresh();
}

QWidget* FiltersPopover::buildDateSection()
{
    auto* section = new QWidget(this);
    auto* stack = new QVBoxLayout(section);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("Capture date"), section);
    title->setFont(pixelFont(font(), 12, QFont::Medium));
    stack->addWidget(title);

    auto* presets = new QHBoxLayout;
    presets->setSpacing(6);
    // Custom gets no button. refreshDates walks the presets with the same skip to match buttons to
    // presets, so the two loops must stay alike.
    for (CaptureDatePreset preset : CaptureDatePreset::allCases()) {
        if (preset == CaptureDatePreset::custom)
            continue;
        auto* button = new QPushButton(preset.rawValue(), section);
        button->setCheckable(true);
        button->setFont(pixelFont(font(), 11));
        // clicked, unlike toggled, is not emitted by setChecked, so refreshDates can mark the
        // current preset without selecting it again.
        connect(button, &QPushButton::clicked, this, [this, preset] { selectDatePreset(preset); });
        m_presets.append(button);
        presets->addWidget(button);
    }
    presets->addStretch();
    stack->addLayout(presets);

    auto* range = new QHBoxLayout;
    range->setSpacing(18);
    m_from = dateField(QStringLiteral("From"), section);
    m_to = dateField(QStringLiteral("To"), section);
    for (QDateEdit* field : {m_from, m_to}) {
        auto* fieldColumn = new QVBoxLayout;
        fieldColumn->setSpacing(6);
        fieldColumn->addWidget(smallCaption(field->accessibleName(), 11, section));
        fieldColumn->addWidget(field);
        range->addLayout(fieldColumn, 1);
    }
    // dateChanged also fires when code sets the date, which is why refreshDates blocks the fields'
    // signals.
    connect(m_from, &QDateEdit::dateChanged, this, &FiltersPopover::setCustomFrom);
    connect(m_to, &QDateEdit::dateChanged, this, &FiltersPopover::setCustomTo);
    stack->addLayout(range);

    m_useCustomRange = accentTextButton(QStringLiteral("Use custom range"), 11, section);
    connect(m_useCustomRange, &QPushButton::clicked, this, &FiltersPopover::useCustomRange);
    stack->addWidget(m_useCustomRange);
    return section;
}

QWidget* FiltersPopover::buildGrid()
{
    FiltersHost& host = m_toolbar.host();
    auto* grid = new QWidget(this);
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(18);
    layout->setVerticalSpacing(15);
    layout->setColumnStretch(1, 1);
    int row = 0;
    // Puts a label and its control on the next free row; row is captured by reference, so the
    // order of the calls is the order on screen.
    const auto addRow = [&](const QString& label, QWidget* control,
                            Qt::Alignment alignment = Qt::AlignVCenter) {
        auto* text = new QLabel(label, grid);
        // A top-aligned label is moved down a little towards the text of its control, which sits
        // inside a padded box.
        if (alignment == Qt::AlignTop)
            text->setContentsMargins(0, 5, 0, 0);
        layout->addWidget(text, row, 0, Qt::AlignLeft | alignment);
        layout->addWidget(control, row, 1, alignment);
        ++row;
    };

    // A protected host gets no capture type row, so refreshPickers checks the pointer before using
    // it.
    if (!host.isProtected()) {
        m_captureType = new QComboBox(grid);
        m_captureType->setAccessibleName(QStringLiteral("Capture type"));
        m_captureType->addItem(QStringLiteral("All captures"), QString());
        m_captureType->addItem(QStringLiteral("Screenshots"), mediaKindRawValue(MediaKind::image));
        m_captureType->addItem(QStringLiteral("Recordings"), mediaKindRawValue(MediaKind::video));
        // activated comes only from a user's choice, not from setCurrentIndex, so refreshing the
        // picker writes nothing back. Starting from the host's current record keeps the other
        // filters.
        connect(m_captureType, &QComboBox::activated, this, [this](int index) {
            CaptureSearchFilters filters = m_toolbar.host().filters();
            filters.mediaKind = mediaKindFromRawValue(m_captureType->itemData(index).toString());
            m_toolbar.host().setFilters(filters);
        });
        addRow(QStringLiteral("Capture type"), m_captureType);
    }

    m_sourceApplication = new QComboBox(grid);
    m_sourceApplication->setAccessibleName(QStringLiteral("Source app"));
    connect(m_sourceApplication, &QComboBox::activated, this, [this](int index) {
        const QVariant id = m_sourceApplication->itemData(index);
        // The "All apps" entry carries an invalid variant, which becomes no application at all,
        // not an empty identifier.
        m_toolbar.host().setSourceApplicationID(id.isNull() ? std::nullopt : std::optional(id.toString()));
    });
    addRow(QStringLiteral("Source app"), m_sourceApplication);

    m_category = new QComboBox(grid);
    m_category->setAccessibleName(QStringLiteral("Category"));
    // The text shown differs from the data: "All" is the value the host and activeFilterCount take
    // as no category.
    m_category->addItem(QStringLiteral("All categories"), QStringLiteral("All"));
    for (ScreenshotCategory category : allScreenshotCategories)
        m_category->addItem(screenshotCategoryTitle(category), screenshotCategoryTitle(category));
    connect(m_category, &QComboBox::activated, this,
            [this](int index) { m_toolbar.host().setCategory(m_category->itemData(index).toString()); });
    addRow(QStringLiteral("Category"), m_category);

    addRow(QStringLiteral("Tags"), buildTagsControl(), Qt::AlignTop);

    m_favorites = new QCheckBox(grid);
    m_favorites->setAccessibleName(QStringLiteral("Favorites only"));
    connect(m_favorites, &QCheckBox::toggled, this, [this](bool on) {
        CaptureSearchFilters filters = m_toolbar.host().filters();
        filters.favoritesOnly = on;
        m_toolbar.host().setFilters(filters);
    });
    addRow(QStringLiteral("Favorites only"), m_favorites, Qt::AlignRight | Qt::AlignVCenter);
    return grid;
}

QWidget* FiltersPopover::buildTagsControl()
{
    auto* control = new QWidget(this);
    auto* stack = new QVBoxLayout(control);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(7);

    auto* box = new QFrame(control);
    box->setObjectName(QStringLiteral("tagInputBox"));
    // The object name limits the fill and the rounded corners to this frame; a plain QFrame rule
    // would also reach frame-based widgets inside it.
    box->setStyleSheet(QStringLiteral("QFrame#tagInputBox { border-radius: 6px; background: %1; }")
                           .arg(rgba(palette().color(QPalette::WindowText), 0.04f)));
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(7, 7, 7, 7);
    m_tagInput =
        new TagAutocompleteInput(QStringLiteral("Add tags\u2026"), m_toolbar.host().isProtected(), box);
    boxLayout->addWidget(m_tagInput);
    stack->addWidget(box);
    // The toolbar holds the draft, and refreshTags puts it back into the input, so an edit not
    // passed on here would be overwritten by the next refresh.
    connect(m_tagInput, &TagAutocompleteInput::textEdited, this,
            [this](const QString& text) { m_toolbar.setTagDraft(text); });
    m_tagInput->setSubmits(true);
    // An accepted suggestion is added by itself, whereas submitting adds the whole draft as last
    // reported by textEdited.
    connect(m_tagInput, &TagAutocompleteInput::suggestionAccepted, this,
            [this](const QString& tag) { m_toolbar.addFilterTags(tag); });
    connect(m_tagInput, &TagAutocompleteInput::submitted, this,
            [this] { m_toolbar.addFilterTags(m_toolbar.tagDraft()); });

    m_tagList = new QScrollArea(control);
    m_tagList->setFrameShape(QFrame::NoFrame);
    m_tagList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tagList->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Lets the inner widget follow the scroll area and its layout; otherwise it would keep its old
    // size as chips are added.
    m_tagList->setWidgetResizable(true);
    auto* chips = new QWidget(m_tagList);
    m_tagChips = new QVBoxLayout(chips);
    m_tagChips->setContentsMargins(0, 0, 0, 0);
    m_tagChips->setSpacing(5);
    m_tagChips->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_tagList->setWidget(chips);
    stack->addWidget(m_tagList);

    m_tagsCaption = smallCaption(QStringLiteral("Matches all selected tags"), 11, control);
    stack->addWidget(m_tagsCaption);
    return control;
}

void FiltersPopover::showBelow(QWidget* button)
{
    // The size must be settled first, because the centring below uses width().
    adjustSize();
    // The middle of the button's lower edge in global coordinates, which move() expects for a
    // top-level window such as a popup.
    const QPoint anchor = button->mapToGlobal(QPoint(button->width() / 2, button->height()));
    QPoint topLeft(anchor.x() - width() / 2, anchor.y() + 4);
    if (const QScreen* screen = button->screen()) {
        const QRect area = screen->availableGeometry();
        // Keeps the popover within the screen's sides: a button centred at x 100 and a width of
        // 400 give -100, which becomes 0 on a screen starting at 0. The inner max covers a screen
        // narrower than the popover, where the upper bound would fall below the lower one and
        // std::clamp would be undefined.
        topLeft.setX(std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() - width())));
    }
    move(topLeft);
    show();
}

void FiltersPopover::refresh()
{
    // Reset is offered only while there is a filter to clear; search text alone does not enable
    // it.
    m_reset->setEnabled(m_toolbar.activeFilterCount() > 0);
    m_count->setText(m_toolbar.countLine());
    refreshDates();
    refreshPickers();
    refreshTags();
}

void FiltersPopover::refreshDates()
{
    const FiltersHost& host = m_toolbar.host();
    const CaptureSearchFilters filters = host.filters();
    qsizetype index = 0;
    for (CaptureDatePreset preset : CaptureDatePreset::allCases()) {
        if (preset == CaptureDatePreset::custom)
            continue;
        // The index moves on only for presets that have a button, so it follows the order in which
        // buildDateSection appended them.
        QPushButton* button = m_presets[index++];
        const bool current = preset == filters.datePreset;
        // A click toggles a checkable button by itself, even the current one, so the state is set
        // again from the host's preset.
        button->setChecked(current);
        const QString fill = current ? rgba(appAccentColor(palette()), 0.16f)
                                     : rgba(palette().color(QPalette::WindowText), 0.045f);
        button->setStyleSheet(
            QStringLiteral(
                "QPushButton { border: none; border-radius: 6px; padding: 7px 9px; background: %1; }")
                .arg(fill));
    }
    // Showing the host's days is not an edit of them.
    const QDate from = dayOf(filters.from, host.timeZone());
    const QDate to = dayOf(filters.to, host.timeZone());
    // A field already on the right day is left alone. Without the blocker, setting the day would
    // run setCustomFrom and turn a preset such as the last 7 days into a custom range.
    if (m_from->date() != from) {
        const QSignalBlocker blocker(m_from);
        m_from->setDate(from);
    }
    if (m_to->date() != to) {
        const QSignalBlocker blocker(m_to);
        m_to->setDate(to);
    }
    m_useCustomRange->setVisible(filters.datePreset != CaptureDatePreset::custom);
}

void FiltersPopover::refreshPickers()
{
    const FiltersHost& host = m_toolbar.host();
    const CaptureSearchFilters filters = host.filters();
    if (m_captureType) {
        const QString kind = filters.mediaKind ? mediaKindRawValue(*filters.mediaKind) : QString();
        m_captureType->setCurrentIndex(m_captureType->findData(kind));
    }

    // "All apps", the host's applications in order, and a chosen one no longer among them, so that the
    // choice stays visible.
    const QList<SourceApplication> applications = host.applications();
    const std::optional<QString> chosen = host.sourceApplicationID();
    QList<std::pair<QString, QVariant>> entries{{QStringLiteral("All apps"), QVariant()}};
    bool listed = false;
    for (const SourceApplication& application : applications) {
        entries.append({application.name, application.id()});
        // Records whether the chosen application is among those offered, which decides if it needs
        // an entry of its own.
        listed = listed || (chosen && application.id() == *chosen);
    }
    // With no name known, the identifier serves as both label and data, as filterChips does for
    // its chip.
    if (chosen && !listed)
        entries.append({*chosen, *chosen});
    const QSignalBlocker blocker(m_sourceApplication);
    // The items are rebuilt only when a label, an identifier or the order differs. Counts are
    // compared first, so the loop never asks for an item past the end, and it stops at the first
    // difference.
    bool same = m_sourceApplication->count() == entries.size();
    for (qsizetype i = 0; same && i < entries.size(); ++i) {
        same = m_sourceApplication->itemText(int(i)) == entries[i].first &&
               m_sourceApplication->itemData(int(i)) == entries[i].second;
    }
    if (!same) {
        m_sourceApplication->clear();
        for (const auto& [label, id] : entries)
            m_sourceApplication->addItem(label, id);
    }
    // A chosen identifier is in the entries by now, listed or appended, so the lookup has
    // something to find; index 0 is "All apps".
    m_sourceApplication->setCurrentIndex(chosen ? m_sourceApplication->findData(*chosen) : 0);

    m_category->setCurrentIndex(m_category->findData(host.category()));
    // setChecked emits toggled, whose handler would write the filters back to the host in the
    // middle of a refresh.
    const QSignalBlocker favoritesBlocker(m_favorites);
    m_favorites->setChecked(filters.favoritesOnly);
}

void FiltersPopover::refreshTags()
{
    const QStringList tags = m_toolbar.host().filters().tags;
    m_tagInput->setCompletion(m_toolbar.host().tagCompletion());
    m_tagInput->setExcluding(tags);
    // The toolbar's draft wins over what the input holds, so clearing the draft there empties the
    // input here.
    m_tagInput->setText(m_toolbar.tagDraft());
    m_tagList->setVisible(!tags.isEmpty());
    m_tagsCaption->setVisible(!tags.isEmpty());
    // One row height per tag up to the maximum, after which the list scrolls.
    m_tagList->setFixedHeight(std::min(kTagRowHeight * int(tags.size()), kTagListMaximumHeight));
    // Chips are replaced only when the tags or their order changed; the height and visibility
    // above are set on every call.
    if (tags == m_shownTags)
        return;
    m_shownTags = tags;
    // A chip may be the sender of the click that removed its tag; it goes once the click is over.
    while (QLayoutItem* item = m_tagChips->takeAt(0)) {
        // deleteLater waits for the event loop, so the old chip is hidden now or it would still be
        // seen beside the new ones.
        item->widget()->hide();
        item->widget()->deleteLater();
        // takeAt hands over the layout item but not the widget, which belongs to its parent, so
        // each is disposed of separately.
        delete item;
    }
    for (const QString& tag : tags) {
        QAbstractButton* chip = CaptureSearchToolbar::filterChip(tag, m_tagList->widget());
        // The tag is captured by value, since the list it comes from is gone by the time of a
        // click.
        connect(chip, &QAbstractButton::clicked, this, [this, tag] { m_toolbar.removeFilterTag(tag); });
        m_tagChips->addWidget(chip);
    }
}

QList<QAbstractButton*> FiltersPopover::tagChips() const
{
    // Layout order is the order of the tags last drawn, and refreshTags puts nothing but chips in
    // this layout.
    QList<QAbstractButton*> chips;
    for (int i = 0; i < m_tagChips->count(); ++i)
        chips.append(qobject_cast<QAbstractButton*>(m_tagChips->itemAt(i)->widget()));
    return chips;
}

QAbstractButton* FiltersPopover::presetButton(CaptureDatePreset preset) const
{
    // The position among all presets is used directly on a list that leaves out custom, so the two
    // line up only while custom comes last. Its index then equals the number of buttons and gives
    // null.
    const qsizetype index = CaptureDatePreset::allCases().indexOf(preset);
    return index < m_presets.size() ? m_presets[index] : nullptr;
}

void FiltersPopover::selectDatePreset(CaptureDatePreset preset)
{
    FiltersHost& host = m_toolbar.host();
    CaptureSearchFilters filters = host.filters();
    // The qualified name is needed because the member of the same name hides the free function,
    // and likewise in the two functions below.
    tessary::selectDatePreset(filters, preset, host.now(), host.timeZone());
    host.setFilters(filters);
}

void FiltersPopover::setCustomFrom(QDate day)
{
    FiltersHost& host = m_toolbar.host();
    CaptureSearchFilters filters = host.filters();
    // The field gives a day but the record stores a moment, so the start of that day in the host's
    // zone is used; dayOf turns it back into the same day on refresh.
    tessary::setCustomFrom(filters, startOfDay(day, host.timeZone()));
    host.setFilters(filters);
}

void FiltersPopover::setCustomTo(QDate day)
{
    FiltersHost& host = m_toolbar.host();
    CaptureSearchFilters filters = host.filters();
    // Choosing March 2 while the range starts on March 5 moves the start to March 2 too, and the
    // other field shows it at the next refresh.
    tessary::setCustomTo(filters, startOfDay(day, host.timeZone()));
    host.setFilters(filters);
}

void FiltersPopover::useCustomRange()
{
    CaptureSearchFilters filters = m_toolbar.host().filters();
    // Only the preset changes. Selecting a preset with a window stored its first and last day, so
    // the custom range starts out with the days already shown.
    filters.datePreset = CaptureDatePreset::custom;
    m_toolbar.host().setFilters(filters);
}

void FiltersPopover::done()
{
    // A tag typed but not submitted is added before closing, so Done does not drop it.
    m_toolbar.addFilterTags(m_toolbar.tagDraft());
    m_toolbar.setShowingFilters(false);
}

void FiltersPopover::keyPressEvent(QKeyEvent* event)
{
    // Return that no control inside took is the Done button's.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        done();
        return;
    }
    QWidget::keyPressEvent(event);
}

void FiltersPopover::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Emitted from the hide event so that the owner hears of every closing, whether by Done,
    // Escape or a click outside.
    emit closed();
}

} // namespace tessary
