#include "core/ai/AnalysisImage.h"

#include "core/image/AreaDownscale.h"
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
    const int width = side(image.width());
    const int height = side(image.height());
    // The decoders' 8-bit forms are averaged in place; Qt would first convert them, at a cost several times
    // the scaling's.
    QImage scaled = AreaDownscale::scaled(image, width, height);
    if (scaled.isNull())
        scaled = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull())
        throw ImageCodecError(ImageCodecError::Code::invalidImage);
    return scaled;
}

} // namespace

QByteArray prepareAnalysisImage(QByteArrayView bytes)
{
    // A large JPEG is decoded at a fraction of its size no smaller than the bound, which is then reached by
    // averaging: most of the cost of a camera picture is saved, and the result still comes from every pixel.
    return encodeJPEG(bounded(ImageCodec::decodeReduced(bytes, maximumPixelSize)));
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
