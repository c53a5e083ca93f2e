/*
 * Derives a more translucent colour from a given one, and recolours a widget's text through its
 * palette.
 */
#include "app/widgets/WidgetColors.h"

#include <QPalette>
#include <QWidget>

namespace tessary {

QColor withOpacity(QColor color, qreal opacity)
{
    // Half of an already half-transparent colour gives 0.25.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

} // namespace tessary
