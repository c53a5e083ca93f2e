/*
 * Builds fonts, divider lines, tints and muted labels; fonts and colours are taken by value, so
 * the caller's own stay unchanged.
 */
#include "app/widgets/WidgetStyle.h"

#include <QLabel>
#include <QPalette>

namespace tessary {

QFont scaledFont(QFont font, qreal factor, bool bold)
{
    // The font must be sized in points, as pointSizeF gives -1 for one sized in pixels. A 10 point
    // font at factor 1.5 becomes 15.
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    return font;
}

QFont pixelFont(QFont font, int pixels, QFont::Weight weight)
{
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QFrame* plainDivider(QFrame::Shape shape, QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

QFrame* sunkenDivider(QFrame::Shape shape, QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

QLabel* placeholderLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QPalette palette = label->palette();
    // A label draws its text in the WindowText role, so the placeholder colour is copied there.
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    return label;
}

} // namespace tessary
