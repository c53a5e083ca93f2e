/*
 * Builds a dialog with one list row for each entry and hands the user's answer to a single
 * callback. Choose and a double click lead to accept, Cancel and the dialog's own ways of closing
 * to reject; both end in answer, which passes on a row index or nothing. Answering does not hide
 * the dialog: that is left to the callback's owner.
 */
#include "app/recording/RecordingPickerPanel.h"

#include "app/widgets/AppAccentColor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace tessary {

namespace {

constexpr QSize pickerSize(520, 420);

// Titles and names come from other programs: plain text, never markup.
QLabel* plainLabel(const QString& text)
{
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

// The widget is returned without a parent; the caller gives it to the list, which then owns it.
QWidget* pickerRowWidget(const RecordingPickerPanel::Row& row, const QPalette& palette)
{
    auto* widget = new QWidget;
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(6, 3, 6, 3);
    layout->setSpacing(3);
    QLabel* title = plainLabel({});
    // The row has no width yet, so the title is shortened to a fixed 520 - 80 = 440 pixels. The
    // label keeps only the shortened text, which is also what rowTexts returns.
    title->setText(
        QFontMetrics(title->font()).elidedText(row.title, Qt::ElideRight, pickerSize.width() - 80));
    QLabel* detail = plainLabel(row.detail);
    QFont caption = detail->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    detail->setFont(caption);
    QPalette secondary = detail->palette();
    secondary.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    detail->setPalette(secondary);
    layout->addWidget(title);
    layout->addWidget(detail);
    return widget;
}

// The style paints the row the list makes current on focus like a chosen one, while Choose waits for
// the user: only a selected row is filled; the current one keeps a plain outline to show the focus.
class PickerRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The focus state is removed from a copy, so the base class paints the row as an ordinary
        // one; the original option still supplies the colour and rectangle for the outline.
        QStyleOptionViewItem plain = option;
        const bool focusOnly =
            (option.state & QStyle::State_HasFocus) && !(option.state & QStyle::State_Selected);
        if (focusOnly)
            plain.state &= ~QStyle::State_HasFocus;
        QStyledItemDelegate::paint(painter, plain, index);
        if (focusOnly) {
            painter->save();
            painter->setPen(QPen(option.palette.color(QPalette::Highlight), 1, Qt::DotLine));
            // A 1-pixel pen draws one pixel beyond the rectangle's width and height; without the
            // -1 the right and bottom lines would fall outside the row.
            painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
            painter->restore();
        }
    }
};

} // namespace

RecordingPickerPanel::RecordingPickerPanel(bool windows, QList<Row> rows, Finish finish)
    : QDialog(nullptr,
              Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint)
    , m_finish(std::move(finish))
{
    setWindowTitle(QString(windows ? kWindowPanelTitle : kDisplayPanelTitle));
    setFixedSize(pickerSize);
    QPalette tinted = palette();
    const QColor accent = appAccentColor(tinted);
    // Set on the dialog before the children exist; they inherit it, so the selected row and the
    // delegate's dotted outline share the accent colour.
    tinted.setColor(QPalette::Highlight, accent);
    setPalette(tinted);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);
    auto* heading = new QLabel(QString(windows ? kWindowHeading : kDisplayHeading));
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.4);
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    layout->addWidget(heading);

    m_list = new QListWidget;
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setItemDelegate(new PickerRowDelegate(m_list));
    for (const Row& row : rows) {
        // Creating the item with the list appends it, so a row number in the list is also the
        // index in rows. The answer relies on this: sorting the list would break it.
        auto* item = new QListWidgetItem(m_list);
        QWidget* widget = pickerRowWidget(row, tinted);
        // The item does not measure the widget laid over it; without this hint the row would get
        // the height of an item with no text.
        item->setSizeHint(widget->sizeHint());
        m_list->setItemWidget(item, widget);
    }
    layout->addWidget(m_list, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(QString(kCancel));
    // With this off, Return presses Choose even while Cancel has the focus.
    m_cancel->setAutoDefault(false);
    m_choose = new QPushButton(QString(kChoose));
    m_choose->setDefault(true);
    m_choose->setEnabled(false);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_choose);
    layout->addLayout(buttons);

    // Only a row the user selected counts, never the one the list makes current by itself.
    connect(m_list, &QListWidget::itemSelectionChanged, this,
            [this] { m_choose->setEnabled(!m_list->selectedItems().isEmpty()); });
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] { accept(); });
    connect(m_cancel, &QPushButton::clicked, this, &RecordingPickerPanel::reject);
    connect(m_choose, &QPushButton::clicked, this, &RecordingPickerPanel::accept);
}

QStringList RecordingPickerPanel::rowTexts(qsizetype row) const
{
    QStringList texts;
    // An index outside the list has no item and so no widget, and the result is empty.
    if (QWidget* widget = m_list->itemWidget(m_list->item(int(row))))
        for (const QLabel* label : widget->findChildren<QLabel*>())
            texts.append(label->text());
    return texts;
}

void RecordingPickerPanel::accept()
{
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    // Nothing selected leaves the callback in place, so the user can still choose or cancel.
    if (selected.isEmpty())
        return;
    answer(m_list->row(selected.first()));
}

void RecordingPickerPanel::reject()
{
    answer(std::nullopt);
}

void RecordingPickerPanel::answer(std::optional<qsizetype> row)
{
    // The callback is taken out before it runs. A second click, or a reject caused by closing the
    // dialog from inside the callback, then finds nothing to call, and the function outlives the
    // dialog if the callback deletes it. For that reason no member is used after the call.
    Finish finish = std::move(m_finish);
    m_finish = nullptr;
    if (finish)
        finish(row);
}

} // namespace tessary
