#include "core/image/PngEncoder.h"

#include "core/image/ImageCodecError.h"
#include "core/image/PngErrors.h"

#include <QColorSpace>
#include <QImage>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <optional>
#include <vector>

#include <png.h>

namespace tessary::PngEncoder {

namespace {

// libpng reports errors by longjmp, so writePng holds no C++ object of its own: every value lives
// in a state object made before setjmp.

void pngWriteData(png_structp png, png_bytep data, size_t length)
{
    auto* output = static_cast<QByteArray*>(png_get_io_ptr(png));
    output->append(reinterpret_cast<const char*>(data), qsizetype(length));
}

void pngFlush(png_structp) {}

struct PngEncodeState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    QImage pixels;
    int bitDepth = 8;
    int colorType = PNG_COLOR_TYPE_RGB;
    bool stripFiller = false;
    bool sRGB = false;
    QByteArray iccProfile;
    int filters = PNG_ALL_FILTERS;
    // The fastest level that still looks for longer matches; with the row filters chosen below it writes
    // screenshots smaller than libpng's defaults do, in a third to half of the time.
    int level = 4;
    std::vector<png_bytep> rows;
    QByteArray output;

    ~PngEncodeState() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

bool writePng(PngEncodeState& s)
{
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_set_write_fn(s.png, &s.output, pngWriteData, pngFlush);
    png_set_compression_level(s.png, s.level);
    png_set_filter(s.png, PNG_FILTER_TYPE_BASE, s.filters);
    png_set_IHDR(s.png, s.info, png_uint_32(s.pixels.width()), png_uint_32(s.pixels.height()), s.bitDepth,
                 s.colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (s.sRGB)
        png_set_sRGB(s.png, s.info, PNG_sRGB_INTENT_PERCEPTUAL);
    else if (!s.iccProfile.isEmpty())
        png_set_iCCP(s.png, s.info, "ICC profile", PNG_COMPRESSION_TYPE_BASE,
                     reinterpret_cast<png_const_bytep>(s.iccProfile.constData()),
                     png_uint_32(s.iccProfile.size()));
    png_write_info(s.png, s.info);
    if (s.bitDepth == 16 && Q_BYTE_ORDER == Q_LITTLE_ENDIAN)
        png_set_swap(s.png);
    if (s.stripFiller)
        png_set_filler(s.png, 0, PNG_FILLER_AFTER);
    png_write_image(s.png, s.rows.data());
    png_write_end(s.png, nullptr);
    return true;
}

// The image's pixels, in the form and with the settings of `format`, with the given row filters.
std::optional<QByteArray> written(const PngEncodeState& format, const QImage& pixels, int filters)
{
    PngEncodeState s;
    s.pixels = pixels;
    s.bitDepth = format.bitDepth;
    s.colorType = format.colorType;
    s.stripFiller = format.stripFiller;
    s.sRGB = format.sRGB;
    s.iccProfile = format.iccProfile;
    s.filters = filters;
    s.level = format.level;
    s.png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngErrors::fail, PngErrors::ignoreWarning);
    if (s.png == nullptr)
        return std::nullopt;
    s.info = png_create_info_struct(s.png);
    if (s.info == nullptr)
        return std::nullopt;
    s.rows.resize(size_t(s.pixels.height()));
    for (int y = 0; y < s.pixels.height(); ++y)
        // libpng copies each row before transforming it, so the pixels are not written to.
        s.rows[size_t(y)] = const_cast<png_bytep>(s.pixels.constScanLine(y));
    if (!writePng(s))
        return std::nullopt;
    return std::move(s.output);
}

// Choosing a filter for every row costs more time than the compression itself and pays only on
// photographic content: text, flat panels and sharp edges compress better unfiltered. A few bands of
// rows across the image are compressed both ways, and the whole image follows the clearly better one.
int rowFilters(const PngEncodeState& format)
{
    constexpr int bands = 4;
    constexpr int bandRows = 16;
    const QImage& pixels = format.pixels;
    if (pixels.height() < bands * bandRows)
        return PNG_ALL_FILTERS;
    QImage sample(pixels.width(), bands * bandRows, pixels.format());
    if (sample.isNull())
        return PNG_ALL_FILTERS;
    const auto rowBytes = size_t(std::min(sample.bytesPerLine(), pixels.bytesPerLine()));
    for (int band = 0; band < bands; ++band) {
        const int top = (pixels.height() - bandRows) * (2 * band + 1) / (2 * bands);
        for (int row = 0; row < bandRows; ++row)
            std::memcpy(sample.scanLine(band * bandRows + row), pixels.constScanLine(top + row), rowBytes);
    }
    // Without the colour space, which would weigh the same on both sides.
    PngEncodeState plain;
    plain.bitDepth = format.bitDepth;
    plain.colorType = format.colorType;
    plain.stripFiller = format.stripFiller;
    // Compared at zlib's quickest level, which ranks the two the same way at a third of the cost.
    plain.level = 1;
    const std::optional<QByteArray> unfiltered = written(plain, sample, PNG_FILTER_NONE);
    const std::optional<QByteArray> filtered = written(plain, sample, PNG_ALL_FILTERS);
    if (!unfiltered || !filtered)
        return PNG_ALL_FILTERS;
    return filtered->size() < unfiltered->size() * 9 / 10 ? PNG_ALL_FILTERS : PNG_FILTER_NONE;
}

} // namespace

QByteArray encode(const QImage& image)
{
    const auto fail = [] { return ImageCodecError(ImageCodecError::Code::encodingFailed); };
    if (image.isNull())
        throw fail();

    PngEncodeState s;
    bool colour = true;
    switch (image.format()) {
    case QImage::Format_Grayscale8:
        s.pixels = image;
        s.colorType = PNG_COLOR_TYPE_GRAY;
        colour = false;
        break;
    case QImage::Format_Grayscale16:
        s.pixels = image;
        s.colorType = PNG_COLOR_TYPE_GRAY;
        s.bitDepth = 16;
        colour = false;
        break;
    default:
        if (image.depth() > 32) {
            // 16-bit and floating-point channels keep 16 bits.
            s.bitDepth = 16;
            if (image.hasAlphaChannel()) {
                s.pixels = image.convertToFormat(QImage::Format_RGBA64);
                s.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
            } else {
                s.pixels = image.convertToFormat(QImage::Format_RGBX64);
                s.colorType = PNG_COLOR_TYPE_RGB;
                s.stripFiller = true;
            }
        } else if (image.hasAlphaChannel()) {
            s.pixels = image.convertToFormat(QImage::Format_RGBA8888);
            s.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
        } else {
            s.pixels = image.convertToFormat(QImage::Format_RGB888);
            s.colorType = PNG_COLOR_TYPE_RGB;
        }
    }
    if (s.pixels.isNull())
        throw fail();

    const QColorSpace colorSpace = image.colorSpace();
    if (colour && colorSpace.isValid()) {
        if (colorSpace == QColorSpace(QColorSpace::SRgb))
            s.sRGB = true;
        else
            s.iccProfile = colorSpace.iccProfile();
    }

    std::optional<QByteArray> output = written(s, s.pixels, rowFilters(s));
    if (!output)
        throw fail();
    return *std::move(output);
}

} // namespace tessary::PngEncoder
