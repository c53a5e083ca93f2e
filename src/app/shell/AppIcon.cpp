/*
 * Paints the window icon in code, afresh for each pixel size on a grid of 16 units, so no size is
 * a scaled copy of another.
 */
#include "app/shell/AppIcon.h"

#include "app/widgets/AppAccentColor.h"

#include <QPainter>
#include <QPalette>
#include <QPixmap>

namespace tessary {

QIcon appWindowIcon()
{
    // The light appearance's accent: deep enough under white strokes on any window manager's frame.
    const QColor tile = appAccentColor(QPalette(Qt::white));
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // At 32 pixels a unit is 2, so the brackets' corners lie at 7 and 25 and the dot's centre
        // at 16.
        const qreal unit = size / 16.0;
        painter.setPen(Qt::NoPen);
        painter.setBrush(tile);
        painter.drawRoundedRect(QRectF(0, 0, size, size), 3.5 * unit, 3.5 * unit);
        painter.setPen(QPen(Qt::white, 1.4 * unit, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const qreal near = 3.5 * unit;
        const qreal far = 12.5 * unit;
        const qreal arm = 3 * unit;
        painter.drawPolyline(QPolygonF{{near, near + arm}, {near, near}, {near + arm, near}});
        painter.drawPolyline(QPolygonF{{far - arm, near}, {far, near}, {far, near + arm}});
        painter.drawPolyline(QPolygonF{{far, far - arm}, {far, far}, {far - arm, far}});
        painter.drawPolyline(QPolygonF{{near + arm, far}, {near, far}, {near, far - arm}});
        // Without a pen the dot keeps its radius of 1.5 units; the bracket pen would add 0.7.
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(QPointF(8 * unit, 8 * unit), 1.5 * unit, 1.5 * unit);
        // The painter has to release the pixmap before the icon copies it.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace tessary
