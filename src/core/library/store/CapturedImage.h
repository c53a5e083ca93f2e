#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace tessary {

// A capture of this program handed to the store in memory: the pixels it grabbed, their size and the
// PNG bytes encoded from them. The store keeps the bytes and checks them against the pixels without
// decoding them again.
struct CapturedImage {
    QImage pixels{};
    QSize size{};
    QByteArray png{};
};

} // namespace tessary
