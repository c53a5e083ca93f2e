/*
 * A title editor whose height follows its wrapped text. Each text change or resize calls
 * updateGeometry, which makes the surrounding layout ask for sizeHint again, and that measures the
 * text at the current viewport width. m_settingText tells setTitle apart from typing, since both
 * arrive through textChanged.
 */
#include "app/inspector/InspectorTitleField.h"

#include "app/inspector/InspectorStyles.h"

#include <QKeyEvent>

#include <algorithm>
#include <climits>

namespace tessary {

InspectorTitleField::InspectorTitleField(QWidget* parent)
    : QPlainTextEdit(parent)
{
    setFont(inspectorFont(21, QFont::DemiBold));
    setFrameShape(QFrame::NoFrame);
    setPlaceholderText(QStringLiteral("Title"));
    setAccessibleName(QStringLiteral("Capture title"));
    setTabChangesFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        updateGeometry();
        if (!m_settingText)
            emit titleEdited(toPlainText());
    });
}

void InspectorTitleField::setTitle(const QString& title)
{
    if (toPlainText() == title)
        return;
    // setPlainText emits textChanged before it returns, so without the flag a title being shown
    // would be reported as a user edit.
    m_settingText = true;
    setPlainText(title);
    m_settingText = false;
}

int InspectorTitleField::lineCount() const
{
    const int width = std::max(1, viewport()->width());
    const QRect bounds =
        fontMetrics().boundingRect(QRect(0, 0, width, INT_MAX), Qt::TextWordWrap,
                                   toPlainText().isEmpty() ? QStringLiteral("X") : toPlainText());
    // Rounds up to whole lines: at a line spacing of 25, a height of 26 gives (26 + 24) / 25 = 2.
    const int lines = (bounds.height() + fontMetrics().lineSpacing() - 1) / fontMetrics().lineSpacing();
    return std::clamp(lines, 1, 3);
}

QSize InspectorTitleField::sizeHint() const
{
    return QSize(QPlainTextEdit::sizeHint().width(), lineCount() * fontMetrics().lineSpacing() + 4);
}

void InspectorTitleField::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        clearFocus();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void InspectorTitleField::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    // A new width can wrap the text differently and so change the height needed.
    updateGeometry();
}

} // namespace tessary
