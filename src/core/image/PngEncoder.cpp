#include "core/image/PngEncoder.h"

#include "core/image/PngErrors.h"
#include "core/library/store/ImageStoreError.h"

#include <QColorSpace>
#include <QImage>

#include <csetjmp>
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
    std::vector<png_bytep> rows;
    QByteArray output;

    ~PngEncodeState() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

bool writePng(PngEncodeState& s)
{
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_set_write_fn(s.png, &s.output, pngWriteData, pngFlush);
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

} // namespace

QByteArray encode(const QImage& image)
{
    const auto fail = [] { return ImageStoreError(ImageStoreError::Code::encodingFailed); };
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

    s.png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngErrors::fail, PngErrors::ignoreWarning);
    if (s.png == nullptr)
        throw fail();
    s.info = png_create_info_struct(s.png);
    if (s.info == nullptr)
        throw fail();
    s.rows.resize(size_t(s.pixels.height()));
    for (int y = 0; y < s.pixels.height(); ++y)
        // libpng copies each row before transforming it, so the pixels are not written to.
        s.rows[size_t(y)] = const_cast<png_bytep>(s.pixels.constScanLine(y));
    if (!writePng(s))
        throw fail();
    return std::move(s.output);
}

} // namespace tessary::PngEncoder
