/*
 * Draws a label's text cut to the width it has at each paint, and reports a minimum width small
 * enough for a layout to squeeze it.
 */
#include "app/widgets/ElidedLabel.h"

#include <QPainter>
#include <QStyle>

namespace tessary {

ElidedLabel::ElidedLabel(QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Room for the ellipsis alone.
    const QSize whole = QLabel::minimumSizeHint();
    const int ellipsis = fontMetrics().horizontalAdvance(QStringLiteral("\u2026"));
    const QMargins margins = contentsMargins();
    // The smaller of the two, so a text narrower than the ellipsis keeps its own, lower minimum.
    return QSize(std::min(whole.width(), ellipsis + margins.left() + margins.right()), whole.height());
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    style()->drawItemText(&painter, area, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
}

} // namespace tessary
