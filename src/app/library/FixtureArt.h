#pragma once

#include <QRectF>
#include <QString>

class QPainter;
class QPalette;

namespace tessary {

// Paints the drawn placeholder of a sample capture (style 0 to 5, taken modulo 6) into the rectangle:
// a tinted area holding a small window card whose body is a code listing, a type specimen, a bar chart
// or the sample's text.
void paintFixtureArt(QPainter& painter, const QRectF& rect, int style, const QString& text,
                     const QPalette& palette);

} // namespace tessary
