#pragma once

#include <QColor>

class QWidget;

namespace tessary {

// The colour with its opacity multiplied by the given factor.
QColor withOpacity(QColor color, qreal opacity);

// Gives a widget's text, in labels, buttons and fields alike, the colour.
void setTextColor(QWidget* widget, const QColor& color);

} // namespace tessary
