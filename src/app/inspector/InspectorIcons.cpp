/*
 * Turns a symbol into an icon in two stages. The desktop theme is asked first, under the name that
 * themeName gives; only when it has no such icon does inspectorIcon paint the symbol itself
 * through draw, once for each scale, and gather the pixmaps in one QIcon. The colour argument
 * therefore reaches the painted fallback only, while a themed icon keeps its own look.
 */
#include "app/inspector/InspectorIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tessary {

namespace {

const char* themeName(InspectorSymbol symbol)
{
    switch (symbol) {
    case InspectorSymbol::copy:
        return "edit-copy";
    case InspectorSymbol::globe:
        return "applications-internet";
    case InspectorSymbol::app:
        return "application-x-executable";
    case InspectorSymbol::photo:
        return "image-x-generic";
    case InspectorSymbol::video:
        return "video-x-generic";
    }
    return "";
}

// Coordinates are those of a 16 x 16 square whatever the pixmap's size. The caller sets scale, pen
// and empty brush beforehand, so shapes come out as outlines.
void draw(QPainter& painter, InspectorSymbol symbol)
{
    switch (symbol) {
    case InspectorSymbol::copy:
        painter.drawRoundedRect(QRectF(5.5, 1.5, 9, 10), 1.5, 1.5);
        painter.drawRoundedRect(QRectF(1.5, 4.5, 9, 10), 1.5, 1.5);
        break;
    case InspectorSymbol::globe:
        painter.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        painter.drawEllipse(QRectF(5, 1.5, 6, 13));
        painter.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
        break;
    case InspectorSymbol::app:
        painter.drawRoundedRect(QRectF(2.5, 2.5, 11, 11), 3, 3);
        break;
    case InspectorSymbol::photo: {
        painter.drawRoundedRect(QRectF(1.5, 3.5, 13, 10), 1.5, 1.5);
        QPainterPath hill;
        hill.moveTo(3, 12);
        hill.lineTo(7, 7.5);
        hill.lineTo(10, 10.5);
        hill.lineTo(13, 8);
        painter.drawPath(hill);
        break;
    }
    case InspectorSymbol::video:
        painter.drawRoundedRect(QRectF(1.5, 4.5, 9, 8), 1.5, 1.5);
        painter.drawPolygon(QPolygonF({QPointF(10.5, 8.5), QPointF(14.5, 5.5), QPointF(14.5, 11.5)}));
        break;
    }
}

} // namespace

QIcon inspectorIcon(InspectorSymbol symbol, const QColor& color)
{
    const QIcon themed = QIcon::fromTheme(QString::fromLatin1(themeName(symbol)));
    if (!themed.isNull())
        return themed;
    QIcon drawn;
    // Scale 2 gives a 32 x 32 pixmap for dense screens; there the globe's 13-unit circle is 26
    // pixels wide.
    for (int scale : {1, 2}) {
        QPixmap pixmap(16 * scale, 16 * scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(scale, scale);
        painter.setPen(QPen(color, 1.2));
        painter.setBrush(Qt::NoBrush);
        draw(painter, symbol);
        painter.end();
        // Set only after painting: a painter opened on a pixmap with ratio 2 would already double
        // the coordinates, and scale() would double them again.
        pixmap.setDevicePixelRatio(scale);
        drawn.addPixmap(pixmap);
    }
    return drawn;
}

} // namespace tessary
