#include "core/image/ImageCodec.h"

#include "core/image/ExifOrientation.h"
#include "core/image/HeifDecoder.h"
#include "core/image/ImageCodecError.h"
#include "core/image/JpegDecoder.h"
#include "core/image/PngDecoder.h"
#include "core/image/PngEncoder.h"
#include "core/image/StoredPixels.h"
#include "core/image/TiffDecoder.h"

#include <QImage>

#include <algorithm>
#include <new>

namespace tessary::ImageCodec {

namespace {

struct Format {
    bool (*recognises)(QByteArrayView bytes);
    bool (*decode)(QByteArrayView bytes, StoredPixels& out);
};

// In the order their headers are checked: the fixed signatures first, then HEIF, whose check asks
// libheif.
constexpr Format formats[] = {
    {PngDecoder::recognises, PngDecoder::decode},
    {JpegDecoder::recognises, JpegDecoder::decode},
    {TiffDecoder::recognises, TiffDecoder::decode},
    {HeifDecoder::recognises, HeifDecoder::decode},
};

} // namespace

bool hasImageSignature(QByteArrayView leadingBytes)
{
    return std::ranges::any_of(formats, [&](const Format& f) { return f.recognises(leadingBytes); });
}

QImage decode(QByteArrayView bytes)
{
    StoredPixels stored;
    bool decoded = false;
    try {
        const auto format =
            std::ranges::find_if(formats, [&](const Format& f) { return f.recognises(bytes); });
        decoded = format != std::ranges::end(formats) && format->decode(bytes, stored);
    } catch (const std::bad_alloc&) {
        decoded = false;
    }
    if (!decoded || stored.pixels.isNull())
        throw ImageCodecError(ImageCodecError::Code::invalidImage);

    // The stored pixels are never returned in place of an upright copy that could not be made.
    QImage image = ExifOrientation::upright(stored.pixels, stored.orientation);
    if (image.isNull())
        throw ImageCodecError(ImageCodecError::Code::invalidImage);
    if (stored.colorSpace.isValid())
        image.setColorSpace(stored.colorSpace);
    return image;
}

QByteArray encodePNG(const QImage& image)
{
    return PngEncoder::encode(image);
}

} // namespace tessary::ImageCodec
