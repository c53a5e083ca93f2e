#include "app/library/ThumbnailDecoder.h"

#include "core/image/ExifOrientation.h"
#include "core/image/ImageCodec.h"
#include "core/image/ImageFile.h"
#include "core/image/JpegDecoder.h"
#include "core/image/StoredPixels.h"

#include <algorithm>
#include <exception>

namespace tessary {

namespace {

// A format QPainter draws without converting, so showing a thumbnail costs the main thread no work.
QImage displayable(const QImage& image)
{
    const QImage::Format format =
        image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    return image.format() == format ? image : image.convertToFormat(format);
}

QImage bounded(const QImage& image)
{
    const int longest = std::max(image.width(), image.height());
    if (image.isNull() || longest <= ThumbnailDecoder::maximumPixelSize)
        return displayable(image);
    const int limit = ThumbnailDecoder::maximumPixelSize;
    const QSize size(std::max(1, int((qint64(image.width()) * limit + longest / 2) / longest)),
                     std::max(1, int((qint64(image.height()) * limit + longest / 2) / longest)));
    return displayable(image).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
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
