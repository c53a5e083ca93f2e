/*
 * Paints one picture from back to front: the background, two windows with their text, then the
 * photo area. The order matters, since later layers cover earlier ones. All positions scale with
 * the size asked for, while title bars and strokes keep fixed pixel sizes. The fixed seed makes
 * every call with the same size return the same pixels.
 */
#pragma once

#include <QColor>
#include <QImage>
#include <QRandomGenerator>
#include <QRect>

namespace tessary::bench {

// A desktop: flat window panels with title bars, lines of text-like strokes, and a photo-like area.
inline QImage desktopPicture(QSize size)
{
    QRandomGenerator random(7);
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(58, 82, 110));
    const int w = size.width();
    const int h = size.height();
    // At 1920 × 1080 the first window spans x 96 to 1055 and the second starts at 960, so it
    // covers a strip of the first.
    const QRect windows[] = {{w / 20, h / 12, w / 2, h * 2 / 3}, {w / 2, h / 5, w * 9 / 20, h * 3 / 5}};
    for (const QRect& window : windows) {
        for (int y = window.top(); y <= window.bottom(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            const bool title = y < window.top() + 32;
            for (int x = window.left(); x <= window.right(); ++x)
                row[x] = title ? qRgb(214, 214, 218) : qRgb(246, 246, 248);
        }
        // Text starts 16 rows below the 32-row title bar. Strokes are 9 rows high, so the last
        // ones still end inside the window.
        for (int y = window.top() + 48; y < window.bottom() - 16; y += 20)
            for (int x = window.left() + 16; x < window.right() - 16; x += 7 + int(random.bounded(5)))
                for (int dy = 0; dy < 9; ++dy)
                    if (random.bounded(3) != 0)
                        image.setPixel(x, y + dy, qRgb(30, 30, 34));
    }
    const QRect photo(w / 2 + w / 20, h / 3, w / 3, h / 3);
    // Green reaches at most 90 + 59 + 29 = 178 and blue 219, so no channel overflows.
    for (int y = photo.top(); y <= photo.bottom(); ++y)
        for (int x = photo.left(); x <= photo.right(); ++x)
            image.setPixel(x, y,
                           qRgb(int(random.bounded(256)), 90 + (x + y) % 60 + int(random.bounded(30)),
                                140 + int(random.bounded(80))));
    return image;
}

} // namespace tessary::bench
