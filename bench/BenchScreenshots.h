#pragma once

#include "core/image/ImageCodec.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QRandomGenerator>
#include <vector>

namespace tessary::bench {

// Screenshot-like PNGs of about 500 KB: flat panels, text-like strokes and a photo-like noisy area.
inline std::vector<QByteArray> screenshots(int count)
{
    std::vector<QByteArray> images;
    QRandomGenerator random(42);
    for (int n = 0; n < count; ++n) {
        QImage image(1440, 900, QImage::Format_RGB32);
        image.fill(QColor(236, 236, 240));
        for (int y = 40; y < 900; y += 18)
            for (int x = 20; x < 900; x += 9 + int(random.bounded(6)))
                image.setPixel(x, y + int(random.bounded(10)), qRgb(20, 20, 20));
        for (int y = 260; y < 760; ++y)
            for (int x = 950; x < 1400; ++x)
                image.setPixel(x, y, qRgb(int(random.bounded(256)), 100 + int(random.bounded(40)), 180));
        images.push_back(ImageCodec::encodePNG(image));
    }
    return images;
}

// A 1920 x 1080 screenshot-like picture: the background, text-like strokes and a noisy photo area drawn
// from the seed.
inline QImage screenshot1080p(QColor background, quint32 seed)
{
    QImage image(1920, 1080, QImage::Format_RGB888);
    image.fill(background);
    QRandomGenerator random(seed);
    for (int y = 40; y < 1080; y += 18)
        for (int x = 20; x < 1100; x += 9 + int(random.bounded(6)))
            image.setPixel(x, y + int(random.bounded(10)), qRgb(20, 20, 20));
    for (int y = 260; y < 960; ++y)
        for (int x = 1200; x < 1880; ++x)
            image.setPixel(x, y, qRgb(int(random.bounded(256)), 100 + int(random.bounded(40)), 180));
    return image;
}

} // namespace tessary::bench
