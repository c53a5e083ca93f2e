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
    // For decodeForDrawing, where the format has a four-channel form of its own.
    bool (*decodeFourChannels)(QByteArrayView bytes, StoredPixels& out) = nullptr;
    // For decodeReduced, where the format can decode at a fraction of its size.
    bool (*decodeReduced)(QByteArrayView bytes, StoredPixels& out, int minimumLongestSide) = nullptr;
};

// In the order their headers are checked: the fixed signatures first, then HEIF, whose check asks
// libheif.
constexpr Format formats[] = {
    {PngDecoder::recognises, PngDecoder::decode, PngDecoder::decodeFourChannels},
    {JpegDecoder::recognises, JpegDecoder::decode, nullptr,
     static_cast<bool (*)(QByteArrayView, StoredPixels&, int)>(JpegDecoder::decode)},
    {TiffDecoder::recognises, TiffDecoder::decode},
    {HeifDecoder::recognises, HeifDecoder::decode},
};

QImage decodeWith(QByteArrayView bytes, bool fourChannels, int minimumLongestSide = 0)
{
    StoredPixels stored;
    bool decoded = false;
    try {
        const auto format =
            std::ranges::find_if(formats, [&](const Format& f) { return f.recognises(bytes); });
        if (format != std::ranges::end(formats)) {
            if (minimumLongestSide > 0 && format->decodeReduced) {
                decoded = format->decodeReduced(bytes, stored, minimumLongestSide);
            } else {
                const auto decoder =
                    fourChannels && format->decodeFourChannels ? format->decodeFourChannels : format->decode;
                decoded = decoder(bytes, stored);
            }
        }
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

} // namespace

bool hasImageSignature(QByteArrayView leadingBytes)
{
    return std::ranges::any_of(formats, [&](const Format& f) { return f.recognises(leadingBytes); });
}

QImage decode(QByteArrayView bytes)
{
    return decodeWith(bytes, false);
}

QImage decodeForDrawing(QByteArrayView bytes)
{
    return decodeWith(bytes, true);
}

QImage decodeReduced(QByteArrayView bytes, int minimumLongestSide)
{
    return decodeWith(bytes, false, minimumLongestSide);
}

QByteArray encodePNG(const QImage& image)
{
    return PngEncoder::encode(image);
}

} // namespace tessary::ImageCodec
