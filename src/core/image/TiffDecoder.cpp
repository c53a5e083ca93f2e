#include "core/image/TiffDecoder.h"

#include "core/image/ImageCodec.h"
#include "core/image/ImageHeader.h"
#include "core/image/PixelRows.h"
#include "core/image/TiffMemory.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <tiffio.h>

namespace tessary::TiffDecoder {

namespace {

// libtiff hands each strip or tile it has decoded to the image's put routine, with the rows of the
// raster it belongs in. Ours makes room for those rows and then lets libtiff's own routine convert
// them there, so the raster grows with the data actually decoded. (The raster pointer libtiff
// offsets from is never written through.)
struct TiffRaster {
    TIFFRGBAImage rgba{}; // first, so libtiff's pointer to it is a pointer to this
    bool started = false;
    tileContigRoutine putContig = nullptr;
    tileSeparateRoutine putSeparate = nullptr;
    PixelRows rows;
    bool failed = false; // rows that could not be placed

    uint32_t* at(uint32_t x, uint32_t y, uint32_t count)
    {
        uchar* row = rows.rows(int(y), int(count));
        if (row == nullptr || x >= rgba.width) {
            failed = true;
            return nullptr;
        }
        return reinterpret_cast<uint32_t*>(row) + x;
    }
};

void putContig(TIFFRGBAImage* image, uint32_t*, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
               int32_t fromSkew, int32_t toSkew, unsigned char* samples)
{
    auto* raster = reinterpret_cast<TiffRaster*>(image);
    if (uint32_t* to = raster->at(x, y, height))
        raster->putContig(image, to, x, y, width, height, fromSkew, toSkew, samples);
}

void putSeparate(TIFFRGBAImage* image, uint32_t*, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                 int32_t fromSkew, int32_t toSkew, unsigned char* red, unsigned char* green,
                 unsigned char* blue, unsigned char* alpha)
{
    auto* raster = reinterpret_cast<TiffRaster*>(image);
    if (uint32_t* to = raster->at(x, y, height))
        raster->putSeparate(image, to, x, y, width, height, fromSkew, toSkew, red, green, blue, alpha);
}

// The most bytes one stored byte can become under each compression. PackBits repeats a byte 128
// times in two; deflate codes a 258-byte match in two bits; LZW gives at most a 4096-byte string
// for a code of nine bits or more; JPEG codes each 8 × 8 block in a bit or more, and 4 × 4
// subsampled YCbCr made RGB gives 3072 bytes for 18 blocks. The others have no useful bound, and a
// generous one keeps a kilobyte from claiming more than a few dozen megabytes.
quint64 largestExpansion(uint16_t compression)
{
    switch (compression) {
    case COMPRESSION_NONE:
        return 1;
    case COMPRESSION_PACKBITS:
        return 64;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        return 1032;
    case COMPRESSION_JPEG:
        return 2048;
    case COMPRESSION_LZW:
        return 4096;
    default:
        return 32768;
    }
}

// libtiff decodes a whole strip or tile into one buffer before handing it on. One larger than this
// must show, by its byte count, that its data can fill it.
constexpr quint64 unprovenStripBytes = 8 << 20;

bool stripsCanHoldTheirRows(TIFF* tiff, uint32_t height, quint64 fileSize)
{
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    const quint64 expansion = largestExpansion(compression);
    const bool tiled = TIFFIsTiled(tiff) != 0;
    uint32_t rowsPerStrip = height;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, height);
    const uint32_t stripsPerPlane = (height - 1) / rowsPerStrip + 1;
    const uint32_t count = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    quint64 total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // The last strip of each plane may hold fewer rows.
        const quint64 size =
            tiled ? TIFFTileSize64(tiff)
                  : TIFFVStripSize64(tiff,
                                     std::min(rowsPerStrip, height - (i % stripsPerPlane) * rowsPerStrip));
        if (size > unprovenStripBytes && TIFFGetStrileByteCount(tiff, i) < (size - 1) / expansion + 1)
            return false;
        total += size;
    }
    // Strips that point at the same bytes each decode them again: the whole image, too, must show that
    // the file holds enough data to fill it.
    return total <= unprovenStripBytes || fileSize >= (total - 1) / expansion + 1;
}

// The size the first directory states, read from the bytes alone. libtiff sets up its tables of strips or
// tiles while it opens the file, as long as the stated size makes them, before anything can refuse it.
// nullopt when the directory cannot be read or does not state both edges.
std::optional<std::pair<quint64, quint64>> statedSize(QByteArrayView bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const quint64 length = quint64(bytes.size());
    const bool little = length >= 2 && b[0] == 'I';
    const auto number = [&](quint64 at, quint64 size) -> std::optional<quint64> {
        if (at > length || length - at < size)
            return std::nullopt;
        quint64 value = 0;
        for (quint64 i = 0; i < size; ++i)
            value |= quint64(b[at + (little ? i : size - 1 - i)]) << (8 * i);
        return value;
    };
    const bool big = number(2, 2) == 43u;
    // Classic TIFF: 2-byte entry count, 12-byte entries with 4-byte counts and values; BigTIFF: 8, 20, 8.
    const quint64 word = big ? 8 : 4;
    const std::optional<quint64> directory = number(big ? 8 : 4, word);
    const std::optional<quint64> count = directory ? number(*directory, big ? 8 : 2) : std::nullopt;
    if (!count)
        return std::nullopt;
    std::optional<quint64> width;
    std::optional<quint64> height;
    const quint64 entrySize = 4 + 2 * word;
    for (quint64 i = 0, at = *directory + (big ? 8 : 2); i < *count && at < length; ++i, at += entrySize) {
        const std::optional<quint64> tag = number(at, 2);
        const std::optional<quint64> type = number(at + 2, 2);
        const std::optional<quint64> values = number(at + 4, word);
        if (!tag || !type || !values || *values < 1 ||
            (*tag != TIFFTAG_IMAGEWIDTH && *tag != TIFFTAG_IMAGELENGTH))
            continue;
        const quint64 size = *type == TIFF_SHORT          ? 2
                             : *type == TIFF_LONG         ? 4
                             : *type == TIFF_LONG8 && big ? 8
                                                          : 0;
        if (size == 0)
            continue;
        (*tag == TIFFTAG_IMAGEWIDTH ? width : height) = number(at + 4 + word, size);
    }
    if (!width || !height)
        return std::nullopt;
    return std::pair(*width, *height);
}

struct TiffDecodeState {
    TiffMemory::File input;
    TIFF* tiff = nullptr;
    TiffRaster raster;

    ~TiffDecodeState()
    {
        if (raster.started)
            TIFFRGBAImageEnd(&raster.rgba);
        if (tiff != nullptr)
            TIFFClose(tiff);
    }
};

} // namespace

bool recognises(QByteArrayView bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    // Classic TIFF (42) and BigTIFF (43).
    return bytes.size() >= 4 && ((b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0) ||
                                 (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43)));
}

bool decode(QByteArrayView bytes, StoredPixels& out)
{
    if (const auto stated = statedSize(bytes);
        stated && !ImageHeader::sizeAllowed(stated->first, stated->second))
        return false;
    TiffDecodeState s;
    s.input.input = bytes;
    // Errors arrive through the file's handler; with stop-on-error set, a strip or tile that cannot be
    // read ends the read instead of leaving a hole. No buffer libtiff needs for an image within the size
    // limits is larger than the cap.
    s.tiff = TiffMemory::open(s.input, "r", tmsize_t(ImageCodec::maximumPixelCount) * 8);
    if (s.tiff == nullptr || s.input.failed)
        return false;

    uint32_t width = 0;
    uint32_t height = 0;
    if (TIFFGetField(s.tiff, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
        TIFFGetField(s.tiff, TIFFTAG_IMAGELENGTH, &height) != 1 || !ImageHeader::sizeAllowed(width, height))
        return false;

    char message[1024] = {};
    TIFFRGBAImage& rgba = s.raster.rgba;
    if (TIFFRGBAImageOK(s.tiff, message) == 0 || TIFFRGBAImageBegin(&rgba, s.tiff, 1, message) == 0)
        return false;
    s.raster.started = true;
    if (rgba.width != width || rgba.height != height ||
        !stripsCanHoldTheirRows(s.tiff, height, quint64(bytes.size())))
        return false;

    // Rows are wanted in stored order; the orientation is applied afterwards like EXIF's, which
    // also covers the quarter turns that libtiff does not.
    StoredPixels result;
    result.orientation = rgba.orientation >= 1 && rgba.orientation <= 8 ? rgba.orientation : 1;
    rgba.orientation = ORIENTATION_TOPLEFT;
    rgba.req_orientation = ORIENTATION_TOPLEFT;
    if (rgba.isContig) {
        s.raster.putContig = rgba.put.contig;
        rgba.put.contig = putContig;
    } else {
        s.raster.putSeparate = rgba.put.separate;
        rgba.put.separate = putSeparate;
    }

    // libtiff delivers R, G, B, A bytes with the colour multiplied by alpha.
    if (!s.raster.rows.start(int(width), int(height), QImage::Format_RGBA8888_Premultiplied) ||
        s.raster.rows.bytesPerLine() != qsizetype(width) * 4)
        return false;
    auto* origin = reinterpret_cast<uint32_t*>(s.raster.rows.rows(0));
    if (origin == nullptr || TIFFRGBAImageGet(&rgba, origin, width, height) == 0 || s.input.failed ||
        s.raster.failed)
        return false;
    result.pixels = s.raster.rows.take();
    if (result.pixels.isNull())
        return false;
    if (rgba.alpha == 0)
        result.pixels.reinterpretAsFormat(QImage::Format_RGBX8888);

    uint32_t iccLength = 0;
    void* icc = nullptr;
    if (TIFFGetField(s.tiff, TIFFTAG_ICCPROFILE, &iccLength, &icc) == 1 && icc != nullptr)
        result.colorSpace =
            colorSpaceFromIcc(QByteArray(static_cast<const char*>(icc), qsizetype(iccLength)));
    out = std::move(result);
    return true;
}

} // namespace tessary::TiffDecoder
