#include "core/ai/AnalysisImage.h"

#include "core/image/ImageCodec.h"
#include "core/image/ImageCodecError.h"
#include "core/image/ImageFile.h"
#include "core/image/JpegEncoder.h"
#include "platform/common/Error.h"

#include <QImage>

#include <algorithm>
#include <cmath>

namespace tessary::AnalysisImage {

namespace {

// The image with its longer side at most maximumPixelSize, aspect ratio kept; never enlarged.
QImage bounded(const QImage& image)
{
    const int longer = std::max(image.width(), image.height());
    if (longer <= maximumPixelSize)
        return image;
    const double scale = double(maximumPixelSize) / longer;
    const auto side = [&](int length) {
        return length == longer ? maximumPixelSize : std::max(1, int(std::lround(length * scale)));
    };
    QImage scaled = image.scaled(side(image.width()), side(image.height()), Qt::IgnoreAspectRatio,
                                 Qt::SmoothTransformation);
    if (scaled.isNull())
        throw ImageCodecError(ImageCodecError::Code::invalidImage);
    return scaled;
}

} // namespace

QByteArray prepareAnalysisImage(QByteArrayView bytes)
{
    return encodeJPEG(bounded(ImageCodec::decode(bytes)));
}

QByteArray prepareAnalysisImage(const QString& filePath)
{
    QByteArray bytes;
    try {
        bytes = ImageFile::read(filePath);
    } catch (const SystemError&) {
        // A file that is gone or cannot be read is no image to describe, like one that does not decode.
        throw ImageCodecError(ImageCodecError::Code::invalidImage);
    }
    return prepareAnalysisImage(QByteArrayView(bytes));
}

QByteArray encodeJPEG(const QImage& image)
{
    return JpegEncoder::encode(image, jpegQuality);
}

} // namespace tessary::AnalysisImage
