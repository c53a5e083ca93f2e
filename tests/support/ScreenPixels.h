#pragma once

#include <QImage>
#include <QRect>
#include <QString>

class QWidget;

namespace tessary::test {

// What the X server's screen shows in area (root-window pixels), read from the root window of display
// as an opaque image; the part outside the screen is left out. Null when nothing can be read.
QImage screenArea(const QString& display, const QRect& area);

// A top-level window as the screen shows it beside what the window draws itself.
struct ScreenComparison {
    // The window's content area on screen (no window manager frame), cut to the screen.
    QRect area;
    QImage onScreen;
    QImage own;
    // The share of the area's pixels (0 to 1) where a colour channel differs by more than the tolerance.
    double differingShare = 1.0;
};

// Reads the screen inside window's content area on the shared test server and compares it with
// QWidget::grab of the window; channelTolerance absorbs rounding in the server's copies.
ScreenComparison compareWithScreen(QWidget& window, int channelTolerance = 24);

} // namespace tessary::test
