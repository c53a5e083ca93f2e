/*
 * Matches displays and areas given in screen pixels to Qt's screens, whose sizes are in points.
 * Both lookups compare through screenPixelGeometry.
 */
#include "app/recording/RecordingScreens.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace tessary {

QRect screenPixelGeometry(const QScreen* screen)
{
    // A screen's points start where its pixels do.
    const QRect geometry = screen->geometry();
    const qreal scale = screen->devicePixelRatio();
    // At scale 1.5, 1280 x 720 points become 1920 x 1080 pixels. Rounding matters because
    // screenOfDisplay compares the result for equality.
    return QRect(geometry.topLeft(), QSize(int(std::lround(geometry.width() * scale)),
                                           int(std::lround(geometry.height() * scale))));
}

QScreen* screenOfDisplay(const ScreenDisplay& display)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    // Names are tried on every screen first, so a screen that only matches by place cannot win
    // over a later one with the right name.
    for (QScreen* screen : screens)
        if (!display.name.isEmpty() && screen->name() == display.name)
            return screen;
    for (QScreen* screen : screens)
        if (screenPixelGeometry(screen) == display.geometry)
            return screen;
    return nullptr;
}

qreal pixelScaleAt(const QRect& pixels)
{
    for (QScreen* screen : QGuiApplication::screens())
        if (screenPixelGeometry(screen).contains(pixels.center()))
            return screen->devicePixelRatio();
    return 1;
}

} // namespace tessary
