#include "app/media/ThumbnailDecoder.h"

#include "core/image/ExifOrientation.h"
#include "core/image/ImageCodec.h"
#include "core/image/ImageFile.h"
#include "core/image/JpegDecoder.h"
#include "core/image/StoredPixels.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace tessary {

namespace {

// A format QPainter draws without converting, so showing a thumbnail costs the main thread no work.
QImage displayable(const QImage& image)
{
    const QImage::Format format =
        image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    return image.format() == format ? image : image.convertToFormat(format);
}

// The mean of each factor × factor block of 8-bit RGB or RGBA pixels, written straight in a format
// the cards draw: no full-size copy is made, and no helper threads are waited for. Screens are mostly
// a whole multiple of the thumbnail (1920 and 3840 are 3 and 6 times 640), so this is often the whole
// reduction. Null for other formats.
QImage blockMeans(const QImage& image, int factor)
{
    const bool alpha = image.format() == QImage::Format_RGBA8888;
    if (!alpha && image.format() != QImage::Format_RGB888)
        return {};
    const int width = image.width() / factor;
    const int height = image.height() / factor;
    QImage reduced(width, height, alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (reduced.isNull())
        return {};
    const int bytesPerPixel = alpha ? 4 : 3;
    const quint32 count = quint32(factor) * quint32(factor);
    // Red, green, blue (weighted by alpha when there is one) and alpha, per reduced pixel.
    std::vector<quint32> sums(size_t(width) * 4);
    for (int y = 0; y < height; ++y) {
        std::fill(sums.begin(), sums.end(), 0);
        for (int row = 0; row < factor; ++row) {
            const uchar* pixel = image.constScanLine(y * factor + row);
            for (int x = 0; x < width; ++x) {
                quint32* sum = &sums[size_t(x) * 4];
                for (int column = 0; column < factor; ++column, pixel += bytesPerPixel) {
                    const quint32 weight = alpha ? pixel[3] : 1;
                    sum[0] += pixel[0] * weight;
                    sum[1] += pixel[1] * weight;
                    sum[2] += pixel[2] * weight;
                    sum[3] += weight;
                }
            }
        }
        auto* out = reinterpret_cast<QRgb*>(reduced.scanLine(y));
        const quint32 scale = alpha ? count * 255 : count;
        for (int x = 0; x < width; ++x) {
            const quint32* sum = &sums[size_t(x) * 4];
            const auto mean = [&](quint32 total, quint32 over) { return int((total + over / 2) / over); };
            out[x] = qRgba(mean(sum[0], scale), mean(sum[1], scale), mean(sum[2], scale),
                           alpha ? mean(sum[3], count) : 255);
        }
    }
    reduced.setColorSpace(image.colorSpace());
    return reduced;
}

QImage bounded(const QImage& image)
{
    const int longest = std::max(image.width(), image.height());
    if (image.isNull() || longest <= ThumbnailDecoder::maximumPixelSize)
        return displayable(image);
    const int limit = ThumbnailDecoder::maximumPixelSize;
    const QSize size(std::max(1, int((qint64(image.width()) * limit + longest / 2) / longest)),
                     std::max(1, int((qint64(image.height()) * limit + longest / 2) / longest)));
    // Whole blocks first, then what is left of the reduction (nothing for a whole multiple).
    QImage reduced;
    if (const int factor = longest / limit; factor >= 2)
        reduced = blockMeans(image, factor);
    if (reduced.isNull())
        reduced = displayable(image);
    if (reduced.size() == size)
        return reduced;
    return reduced.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage thumbnailOf(QByteArrayView bytes)
{
    if (!JpegDecoder::recognises(bytes))
        return bounded(ImageCodec::decode(bytes)); // throws for anything it cannot read whole

    // JPEG decodes at a reduced scale; the exact bound and the turn are applied to the small image.
    StoredPixels stored;
    if (!JpegDecoder::decode(bytes, stored, ThumbnailDecoder::maximumPixelSize) || stored.pixels.isNull())
        return {};
    QImage image = ExifOrientation::upright(bounded(stored.pixels), stored.orientation);
    if (!image.isNull() && stored.colorSpace.isValid())
        image.setColorSpace(stored.colorSpace);
    return image;
}

} // namespace

QImage ThumbnailDecoder::thumbnailFromFile(const QString& path, std::stop_token stop)
{
    return decode(nullptr, &path, stop);
}

QImage ThumbnailDecoder::thumbnailFromData(const QByteArray& bytes, std::stop_token stop)
{
    return decode(&bytes, nullptr, stop);
}

Pending<QImage> ThumbnailDecoder::decodeFile(const QString& path, std::stop_token stop)
{
    return run(m_worker, [this, path, stop] { return thumbnailFromFile(path, stop); });
}

QImage ThumbnailDecoder::decode(const QByteArray* bytes, const QString* path, const std::stop_token& stop)
{
    if (stop.stop_requested())
        return {};
    std::lock_guard lock(m_mutex);
    if (stop.stop_requested())
        return {};
    ++m_decodes;
    decodeStarting();
    QImage thumbnail;
    try {
        const QByteArray contents = path != nullptr ? ImageFile::read(*path) : *bytes;
        thumbnail = thumbnailOf(contents);
    } catch (const std::exception&) {
        return {}; // unreadable or undecodable files, and memory running out, give no thumbnail
    }
    // A decode in progress is not interrupted; its result is dropped.
    if (stop.stop_requested())
        return {};
    return thumbnail;
}

} // namespace tessary
