#pragma once

#include <QByteArray>
#include <QByteArrayView>

class QImage;

// Turns encoded image bytes into an upright bitmap and bitmaps into PNG bytes. Stateless; every
// function may run on any thread at the same time.
namespace tessary::ImageCodec {

// Sizes beyond these are refused from the header alone, before any pixel memory is taken, so a
// tiny crafted file cannot exhaust memory.
inline constexpr int maximumEdge = 50'000;
inline constexpr qint64 maximumPixelCount = 100'000'000;

// Decodes the first image of PNG, JPEG, TIFF or HEIF bytes and applies its stored orientation
// (EXIF, TIFF or HEIF transformations), so the result is the image as it is meant to be seen.
// Throws ImageCodecError invalidImage for anything else: bytes of another kind, a truncated or
// damaged file, an image larger than the limits above, or an arithmetic-coded JPEG (whose decoder
// fills a scan cut short without a word, so its completeness cannot be shown).
QImage decode(QByteArrayView bytes);
// The same, except that an opaque 8-bit colour PNG comes as RGBX8888: the four bytes a pixel takes
// on a bitmap that is drawn on, filled in as the rows are read rather than in a later pass.
QImage decodeForDrawing(QByteArrayView bytes);

// The same as decode, except that a JPEG is decoded at 1/2, 1/4 or 1/8 of its size where its longer side
// stays at least minimumLongestSide pixels (libjpeg's scaling within the transform, from the whole image):
// for a caller that scales the image down anyway, at a fraction of the cost. Every other format comes whole.
QImage decodeReduced(QByteArrayView bytes, int minimumLongestSide);

// Whether bytes (the start of a file is enough) begin like one of the formats decode reads.
bool hasImageSignature(QByteArrayView leadingBytes);

// Encodes the image's own pixels and colour space as one PNG image, with no other metadata.
// Throws ImageCodecError encodingFailed when no PNG can be written.
QByteArray encodePNG(const QImage& image);

} // namespace tessary::ImageCodec
