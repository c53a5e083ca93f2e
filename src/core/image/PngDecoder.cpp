#include "core/image/PngDecoder.h"

#include "core/image/ExifOrientation.h"
#include "core/image/ImageHeader.h"
#include "core/image/PixelRows.h"
#include "core/image/PngErrors.h"

#include <csetjmp>
#include <cstring>
#include <vector>

#include <png.h>

namespace tessary::PngDecoder {

namespace {

// libpng reports errors by longjmp, so the functions that call it hold no C++ object of their own:
// every value lives in a state object made before setjmp.

struct PngInput {
    const unsigned char* data = nullptr;
    size_t size = 0;
    size_t position = 0;
};

void pngReadData(png_structp png, png_bytep out, size_t length)
{
    auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
    if (length > input->size - input->position)
        png_error(png, "unexpected end of data");
    std::memcpy(out, input->data + input->position, length);
    input->position += length;
}

struct PngDecodeState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngInput input;
    // With `checkInterlaced`, an interlaced file is only read through (`checkedOnly`).
    bool checkInterlaced = false;
    bool checkedOnly = false;
    // An opaque 8-bit colour image gets a fourth, opaque byte per pixel as it is read.
    bool fourChannels = false;
    std::vector<png_byte> checkRow;
    PixelRows rows;
    StoredPixels result;

    ~PngDecodeState() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

bool readPng(PngDecodeState& s)
{
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_set_read_fn(s.png, &s.input, pngReadData);
    png_read_info(s.png, s.info);

    const png_uint_32 width = png_get_image_width(s.png, s.info);
    const png_uint_32 height = png_get_image_height(s.png, s.info);
    if (!ImageHeader::sizeAllowed(width, height))
        return false;

    const int bitDepth = png_get_bit_depth(s.png, s.info);
    const int colorType = png_get_color_type(s.png, s.info);
    const bool hasAlpha =
        (colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(s.png, s.info, PNG_INFO_tRNS) != 0;
    const bool gray = (colorType & PNG_COLOR_MASK_COLOR) == 0;
    const bool wide = bitDepth == 16;

    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(s.png);
    if (gray && bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(s.png);
    if (png_get_valid(s.png, s.info, PNG_INFO_tRNS) != 0)
        png_set_tRNS_to_alpha(s.png);
    // There is no gray-with-alpha image format to decode into.
    if (gray && hasAlpha)
        png_set_gray_to_rgb(s.png);
    if (wide) {
        if (Q_BYTE_ORDER == Q_LITTLE_ENDIAN)
            png_set_swap(s.png);
        if (!gray && !hasAlpha)
            png_set_filler(s.png, 0xffff, PNG_FILLER_AFTER);
    }
    const bool filled = s.fourChannels && !gray && !hasAlpha && !wide;
    if (filled)
        png_set_filler(s.png, 0xff, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(s.png);
    png_read_update_info(s.png, s.info);

    QImage::Format format = QImage::Format_Invalid;
    if (gray && !hasAlpha)
        format = wide ? QImage::Format_Grayscale16 : QImage::Format_Grayscale8;
    else if (hasAlpha)
        format = wide ? QImage::Format_RGBA64 : QImage::Format_RGBA8888;
    else if (wide)
        format = QImage::Format_RGBX64;
    else
        format = filled ? QImage::Format_RGBX8888 : QImage::Format_RGB888;
    if (!s.rows.start(int(width), int(height), format))
        return false;
    const size_t rowBytes = png_get_rowbytes(s.png, s.info);
    if (rowBytes > size_t(s.rows.bytesPerLine()))
        return false;

    // Rows are taken as they are decoded, so a file whose data runs out costs only the rows it
    // held. Each pass of an interlaced file visits rows all over the image, so such a file is
    // first read through into a single row, to show that its data is all there.
    s.checkedOnly = s.checkInterlaced && passes > 1;
    if (s.checkedOnly)
        s.checkRow.resize(rowBytes);
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) {
            const png_bytep row = s.checkedOnly ? s.checkRow.data() : s.rows.rows(int(y));
            if (row == nullptr)
                return false;
            png_read_row(s.png, row, nullptr);
        }
    }
    // Reading to IEND checks that the file is complete, not only its pixel data.
    png_read_end(s.png, s.info);
    if (s.checkedOnly)
        return true;

    if (!gray) {
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 profileLength = 0;
        int intent = 0;
        if (png_get_iCCP(s.png, s.info, &name, &compression, &profile, &profileLength) != 0)
            s.result.colorSpace = colorSpaceFromIcc(
                QByteArray(reinterpret_cast<const char*>(profile), qsizetype(profileLength)));
        else if (png_get_sRGB(s.png, s.info, &intent) != 0)
            s.result.colorSpace = QColorSpace(QColorSpace::SRgb);
    }
    png_uint_32 exifLength = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(s.png, s.info, &exifLength, &exif) != 0)
        s.result.orientation =
            ExifOrientation::read(QByteArrayView(reinterpret_cast<const char*>(exif), qsizetype(exifLength)));
    s.result.pixels = s.rows.take();
    return !s.result.pixels.isNull();
}

bool readPngFile(QByteArrayView bytes, bool checkInterlaced, bool fourChannels, bool& checkedOnly,
                 StoredPixels& out)
{
    PngDecodeState s;
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngErrors::fail, PngErrors::ignoreWarning);
    if (s.png == nullptr)
        return false;
    s.info = png_create_info_struct(s.png);
    if (s.info == nullptr)
        return false;
    s.input.data = reinterpret_cast<const unsigned char*>(bytes.data());
    s.input.size = size_t(bytes.size());
    s.checkInterlaced = checkInterlaced;
    s.fourChannels = fourChannels;
    if (!readPng(s))
        return false;
    checkedOnly = s.checkedOnly;
    if (!checkedOnly)
        out = std::move(s.result);
    return true;
}

bool decodeAs(QByteArrayView bytes, bool fourChannels, StoredPixels& out)
{
    bool checkedOnly = false;
    if (!readPngFile(bytes, true, fourChannels, checkedOnly, out))
        return false;
    // An interlaced file whose data is all there is read again, now into its rows.
    return !checkedOnly || readPngFile(bytes, false, fourChannels, checkedOnly, out);
}

} // namespace

bool recognises(QByteArrayView bytes)
{
    static constexpr unsigned char pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    return bytes.size() >= 8 && std::memcmp(bytes.data(), pngSignature, 8) == 0;
}

bool decode(QByteArrayView bytes, StoredPixels& out)
{
    return decodeAs(bytes, false, out);
}

bool decodeFourChannels(QByteArrayView bytes, StoredPixels& out)
{
    return decodeAs(bytes, true, out);
}

} // namespace tessary::PngDecoder
