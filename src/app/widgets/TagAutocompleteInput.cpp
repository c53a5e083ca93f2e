/*
 * Shows a text field with a panel of matching tags below it and turns keys and clicks into
 * accepted suggestions. The field's signals update the focus, caret, choice and dismissal state
 * here, and each change ends in refreshList, which works out the rows afresh and rebuilds them
 * only if they differ from those shown. Keys arrive through handleCommand, whose answer tells the
 * field whether to act on the key itself. An accepted tag is only signalled: the owner must put
 * the new text in with setText, which comes back through textChanged.
 */
#include "app/widgets/TagAutocompleteInput.h"

#include "app/widgets/AppAccentColor.h"

#include <QAbstractButton>
#include <QFrame>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace tessary {
namespace {

constexpr int kRowHorizontalInset = 7;
constexpr int kRowVerticalInset = 5;
constexpr int kMinimumGap = 4;
const QString kReturnSymbol = QStringLiteral("\u23CE");

QFont rowFont(QFont font)
{
    font.setPixelSize(12);
    return font;
}

// One suggestion: a flat button that never takes the focus from the field, its whole rectangle
// clickable, marked with the Return symbol while it is the one Return would accept.
class SuggestionRow : public QAbstractButton {
public:
    SuggestionRow(const QString& tag, bool active, QWidget* parent)
        : QAbstractButton(parent)
        , m_active(active)
    {
        setText(tag);
        setFocusPolicy(Qt::NoFocus);
        setFont(rowFont(font()));
        setAccessibleName(QStringLiteral("Use tag ") + tag);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    bool isActive() const { return m_active; }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        // The symbol's width is counted for inactive rows too, so the highlight can move without
        // changing a row's size.
        const int width = metrics.horizontalAdvance(text()) + kMinimumGap +
                          metrics.horizontalAdvance(kReturnSymbol) + 2 * kRowHorizontalInset;
        return {width, metrics.height() + 2 * kRowVerticalInset};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (m_active) {
            QColor fill = appAccentColor(palette());
            fill.setAlphaF(0.12f);
            QPainterPath shape;
            shape.addRoundedRect(QRectF(rect()), 4, 4);
            painter.fillPath(shape, fill);
        }
        const QRect content =
            rect().adjusted(kRowHorizontalInset, kRowVerticalInset, -kRowHorizontalInset, -kRowVerticalInset);
        const QFontMetrics metrics(font());
        const int symbolWidth = metrics.horizontalAdvance(kReturnSymbol);
        // Clamped at zero for a row narrower than its insets, gap and symbol. With a 100 pixel row
        // and a 12 pixel symbol, the content is 86 wide and the text gets 70.
        const int textWidth = std::max(0, content.width() - kMinimumGap - symbolWidth);
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(QRect(content.left(), content.top(), textWidth, content.height()),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(text(), Qt::ElideRight, textWidth));
        if (m_active) {
            painter.setPen(palette().color(QPalette::PlaceholderText));
            painter.drawText(content, Qt::AlignRight | Qt::AlignVCenter, kReturnSymbol);
        }
    }

private:
    bool m_active;
};

// The list's rounded panel with its faint border.
class SuggestionPanel : public QFrame {
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // The half-pixel inset centres the one-pixel border on whole pixels, which keeps it sharp
        // and inside the widget.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        painter.fillPath(shape, palette().color(QPalette::Base));
        QColor border = palette().color(QPalette::PlaceholderText);
        border.setAlphaF(0.16f);
        painter.setPen(QPen(border, 1));
        painter.drawPath(shape);
    }
};

} // namespace

TagAutocompleteInput::TagAutocompleteInput(const QString& placeholder, bool isProtected, QWidget* parent)
    : QWidget(parent)
    , m_field(new TagEntryField(placeholder, isProtected, this))
    , m_list(new SuggestionPanel(this))
    , m_rows(new QVBoxLayout(m_list))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_field->setFixedHeight(18);
    m_field->setToolTip(kToolTip);
    layout->addWidget(m_field);
    m_rows->setContentsMargins(3, 3, 3, 3);
    m_rows->setSpacing(2);
    layout->addWidget(m_list);
    m_list->hide();

    // A callback and not a signal, because the field needs the answer before it can go on with the
    // key.
    m_field->onCommand = [this](TagEntryField::Command command) { return handleCommand(command); };
    connect(m_field, &QLineEdit::textEdited, this, &TagAutocompleteInput::textEdited);
    // Unlike textEdited, this also fires when setText changes the text, so a text set by the
    // caller clears the choice and the dismissal as well.
    connect(m_field, &QLineEdit::textChanged, this, &TagAutocompleteInput::textChanged);
    connect(m_field, &TagEntryField::focusChanged, this, &TagAutocompleteInput::focusChanged);
    connect(m_field, &TagEntryField::caretChanged, this, &TagAutocompleteInput::caretChanged);
}

QString TagAutocompleteInput::text() const
{
    return m_field->text();
}

void TagAutocompleteInput::setText(const QString& text)
{
    // A caller may echo textEdited straight back here. Setting an equal text again would move the
    // caret and drop the field's undo history in the middle of an edit.
    if (m_field->text() != text)
        m_field->setText(text);
}

void TagAutocompleteInput::setCompletion(TagCompletion completion)
{
    m_completion = std::move(completion);
    refreshList();
}

void TagAutocompleteInput::setExcluding(QStringList tags)
{
    m_excluding = std::move(tags);
    refreshList();
}

// What could be offered for the current text, leaving focus and caret aside; suggestions adds
// those two conditions for display.
QStringList TagAutocompleteInput::candidates() const
{
    if (m_dismissed)
        return {};
    return m_completion.suggestions(m_field->text(), m_excluding, kSuggestionLimit);
}

QStringList TagAutocompleteInput::suggestions() const
{
    if (!m_focused || !m_caretAtEnd)
        return {};
    return candidates();
}

std::optional<QString> TagAutocompleteInput::activeAmong(const QStringList& list,
                                                         const std::optional<QString>& selected)
{
    // The choice is held as a tag and not as an index, so it survives a reordered list and gives
    // way to the first row once its tag is gone.
    if (selected && list.contains(*selected))
        return selected;
    if (!list.isEmpty())
        return list.first();
    return std::nullopt;
}

std::optional<QString> TagAutocompleteInput::activeSuggestion() const
{
    return activeAmong(suggestions(), m_selected);
}

bool TagAutocompleteInput::handleCommand(TagEntryField::Command command)
{
    // Focus and caret are not tested again: the field offers commands only while edited at the end.
    const QStringList list = candidates();
    const std::optional<QString> active = activeAmong(list, m_selected);
    bool handled = false;
    switch (command) {
    case TagEntryField::Command::moveDown:
    case TagEntryField::Command::moveUp: {
        if (list.isEmpty())
            break;
        const qsizetype count = list.size();
        const qsizetype at = active ? list.indexOf(*active) : 0;
        const qsizetype step = command == TagEntryField::Command::moveDown ? 1 : -1;
        // The remainder of a negative number is negative in C++, hence the added count. With three
        // rows, moving up from 0 gives (-1 + 3) % 3 = 2, and moving down from 2 gives 0.
        m_selected = list[((at + step) % count + count) % count];
        handled = true;
        break;
    }
    case TagEntryField::Command::insertNewline:
    case TagEntryField::Command::insertTab:
        if (active) {
            // The state is settled before the signal, since a slot may change the text and
            // re-enter refreshList. The accepted tag is a local copy, so the reset does not touch
            // it.
            m_selected.reset();
            refreshList();
            emit suggestionAccepted(*active);
            return true;
        }
        // Tab without a suggestion stays unhandled and goes on to move the focus, as does Return
        // to the field when the caller does not submit.
        if (command == TagEntryField::Command::insertNewline && m_submits) {
            emit submitted();
            return true;
        }
        break;
    case TagEntryField::Command::cancelOperation:
        // Once dismissed, the list is empty here, so a second Escape is left to the field.
        if (list.isEmpty())
            break;
        m_dismissed = true;
        m_selected.reset();
        handled = true;
        break;
    }
    refreshList();
    return handled;
}

void TagAutocompleteInput::acceptRow(const QString& tag)
{
    emit suggestionAccepted(tag);
    m_selected.reset();
    refreshList();
}

void TagAutocompleteInput::textChanged()
{
    m_selected.reset();
    m_dismissed = false;
    refreshList();
}

void TagAutocompleteInput::focusChanged(bool focused)
{
    m_focused = focused;
    m_selected.reset();
    m_dismissed = false;
    refreshList();
    if (!focused)
        emit editingEnded();
}

void TagAutocompleteInput::caretChanged(bool atEnd)
{
    // The arrow-key choice is kept, so a caret that leaves the end and comes back finds the same
    // row active.
    m_caretAtEnd = atEnd;
    refreshList();
}

void TagAutocompleteInput::refreshList()
{
    const QStringList rows = suggestions();
    const std::optional<QString> active = activeAmong(rows, m_selected);
    // The active tag is compared too, because a row's highlight is fixed when it is built; moving
    // the choice therefore rebuilds the rows.
    if (rows == m_shownRows && active == m_shownActive)
        return;
    m_shownRows = rows;
    m_shownActive = active;
    // A row may be the sender of the click that led here, so it goes once the click is over.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        // Deletion waits for the event loop, so the old row is hidden now to keep it from showing
        // among the new ones.
        item->widget()->hide();
        // The delay also keeps alive the tag that acceptRow holds by reference, which belongs to
        // the clicked row's connection.
        item->widget()->deleteLater();
        delete item;
    }
    for (const QString& tag : rows) {
        auto* row = new SuggestionRow(tag, tag == active, m_list);
        connect(row, &QAbstractButton::clicked, this, [this, tag] { acceptRow(tag); });
        m_rows->addWidget(row);
    }
    m_list->setVisible(!rows.isEmpty());
}

} // namespace tessary
