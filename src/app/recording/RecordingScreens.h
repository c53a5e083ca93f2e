#pragma once

#include "platform/ScreenGrabber.h"

#include <QRect>

class QScreen;

namespace tessary {

// The application's screen that shows a display: the one of its name, else the one at its place; null
// when none does.
QScreen* screenOfDisplay(const ScreenDisplay& display);
// A screen's area in screen pixels.
QRect screenPixelGeometry(const QScreen* screen);
// Pixels per point of the screen showing the middle of an area of screen pixels; 1 when none does.
qreal pixelScaleAt(const QRect& pixels);

} // namespace tessary
