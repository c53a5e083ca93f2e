/*
 * Builds the window list dialog and reports the user's choice through a callback. The list's
 * selection is copied into the WindowChoice, which decides whether the capture button is enabled
 * and which window number is answered. Both accept and reject only call finish and leave the
 * dialog open, so the receiver of the callback has to hide and delete it.
 */
#include "app/capture/WindowChooserPanel.h"

#include "app/widgets/AppAccentColor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessary {

namespace {

constexpr QSize panelSize(520, 420);

// Builds the two-line widget of one list row, title above application name. It has no parent yet;
// setItemWidget hands it to the list.
QWidget* rowWidget(const QString& title, const QString& application, const QPalette& palette)
{
    auto* row = new QWidget;
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(6, 3, 6, 3);
    layout->setSpacing(3);
    auto* titleLabel = new QLabel;
    // One line: a long title is cut, not wrapped.
    titleLabel->setText(
        QFontMetrics(titleLabel->font()).elidedText(title, Qt::ElideRight, panelSize.width() - 80));
    // Window titles and application names are arbitrary text, so plain format keeps something like
    // "<b>" visible instead of letting the label read it as markup.
    titleLabel->setTextFormat(Qt::PlainText);
    auto* applicationLabel = new QLabel(application);
    applicationLabel->setTextFormat(Qt::PlainText);
    QFont caption = applicationLabel->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    applicationLabel->setFont(caption);
    QPalette secondary = applicationLabel->palette();
    // The palette comes from the panel, so the caption takes its muted colour from the same tinted
    // palette as the hint.
    secondary.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    applicationLabel->setPalette(secondary);
    layout->addWidget(titleLabel);
    layout->addWidget(applicationLabel);
    return row;
}

} // namespace

WindowChooserPanel::WindowChooserPanel(QList<ChooserWindow> windows, Finish finish)
    : QDialog(nullptr,
              Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint)
    , m_choice(std::move(windows))
    , m_finish(std::move(finish))
{
    setWindowTitle(QString(WindowChoice::kPanelTitle));
    setFixedSize(panelSize);
    QPalette tinted = palette();
    const QColor accent = appAccentColor(tinted);
    tinted.setColor(QPalette::Highlight, accent);
    tinted.setColor(QPalette::Link, accent);
    setPalette(tinted);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);

    auto* heading = new QLabel(QString(WindowChoice::kHeading));
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.4);
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    layout->addWidget(heading);

    auto* hint = new QLabel(QString(WindowChoice::kHint));
    QFont hintFont = hint->font();
    hintFont.setPointSizeF(hintFont.pointSizeF() * 0.85);
    hint->setFont(hintFont);
    QPalette hintPalette = hint->palette();
    hintPalette.setColor(QPalette::WindowText, tinted.color(QPalette::PlaceholderText));
    hint->setPalette(hintPalette);
    layout->addWidget(hint);

    m_list = new QListWidget;
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setAlternatingRowColors(false);
    // Items are added in the order of the choice's rows, so a list row can be used directly as a
    // WindowChoice row. Sorting or filtering the list would break that match.
    for (qsizetype row = 0; row < m_choice.rowCount(); ++row) {
        auto* item = new QListWidgetItem(m_list);
        QWidget* widget = rowWidget(m_choice.rowTitle(row), m_choice.rowApplication(row), tinted);
        // The list takes row heights from the item, not from the widget placed on it, so the hint
        // has to be copied over.
        item->setSizeHint(widget->sizeHint());
        m_list->setItemWidget(item, widget);
    }
    layout->addWidget(m_list, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(QString(WindowChoice::kCancel));
    // An auto-default button becomes the default while it has focus; switched off, Return keeps
    // meaning "Capture Window".
    m_cancel->setAutoDefault(false);
    m_capture = new QPushButton(QString(WindowChoice::kCapture));
    m_capture->setDefault(true);
    // Nothing is selected at first; the selection handler below enables the button.
    m_capture->setEnabled(false);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_capture);
    layout->addLayout(buttons);

    // The selection, not the current row: the list makes its first row current when it takes focus.
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem*> selected = m_list->selectedItems();
        m_choice.selectRow(selected.isEmpty() ? std::nullopt
                                              : std::optional<qsizetype>(m_list->row(selected.first())));
        m_capture->setEnabled(m_choice.canCapture());
    });
    connect(m_cancel, &QPushButton::clicked, this, &WindowChooserPanel::reject);
    connect(m_capture, &QPushButton::clicked, this, &WindowChooserPanel::accept);
}

void WindowChooserPanel::accept()
{
    // Return or a direct call can arrive without a selection; the panel then stays open and
    // nothing is answered.
    if (!m_choice.canCapture())
        return;
    if (m_finish)
        m_finish(m_choice.selection());
}

// Escape and the window's close button arrive here too, through QDialog. A close is refused while
// the dialog is still visible after this call, so finish must hide it.
void WindowChooserPanel::reject()
{
    if (m_finish)
        m_finish(std::nullopt);
}

} // namespace tessary
