#include "core/image/JpegEncoder.h"

#include "core/image/ImageCodecError.h"

#include <QColorSpace>
#include <QImage>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

// jpeglib.h needs <cstdio> before it.
#include <jpeglib.h>

namespace tessary::JpegEncoder {

namespace {

// libjpeg leaves by longjmp on errors, so writeJpeg holds no C++ object of its own: every value lives in
// the state object made before setjmp.

struct JpegErrors {
    jpeg_error_mgr manager; // first, so the library's pointer to it is a pointer to this
    std::jmp_buf jump;
};

[[noreturn]] void jpegFail(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

void jpegIgnoreOutput(j_common_ptr) {}

struct JpegEncodeState {
    jpeg_compress_struct info{};
    JpegErrors errors{};
    bool created = false;
    QImage pixels;
    J_COLOR_SPACE inputSpace = JCS_RGB;
    int components = 3;
    int quality = 85;
    QByteArray iccProfile;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;

    ~JpegEncodeState()
    {
        if (created)
            jpeg_destroy_compress(&info);
        std::free(buffer);
    }
};

bool writeJpeg(JpegEncodeState& s)
{
    if (setjmp(s.errors.jump))
        return false;
    jpeg_create_compress(&s.info);
    s.created = true;
    jpeg_mem_dest(&s.info, &s.buffer, &s.size);
    s.info.image_width = JDIMENSION(s.pixels.width());
    s.info.image_height = JDIMENSION(s.pixels.height());
    s.info.input_components = s.components;
    s.info.in_color_space = s.inputSpace;
    jpeg_set_defaults(&s.info);
    jpeg_set_quality(&s.info, s.quality, TRUE);
    jpeg_start_compress(&s.info, TRUE);
    if (!s.iccProfile.isEmpty())
        jpeg_write_icc_profile(&s.info, reinterpret_cast<const JOCTET*>(s.iccProfile.constData()),
                               unsigned(s.iccProfile.size()));
    while (s.info.next_scanline < s.info.image_height) {
        // libjpeg reads the rows without writing to them.
        JSAMPROW row = const_cast<JSAMPROW>(s.pixels.constScanLine(int(s.info.next_scanline)));
        jpeg_write_scanlines(&s.info, &row, 1);
    }
    jpeg_finish_compress(&s.info);
    return true;
}

// The pixels in a layout libjpeg-turbo reads directly: gray, or four bytes a pixel whose fourth it skips.
void choosePixels(JpegEncodeState& s, const QImage& image)
{
    switch (image.format()) {
    case QImage::Format_Grayscale8:
        s.pixels = image;
        s.inputSpace = JCS_GRAYSCALE;
        s.components = 1;
        return;
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888: // alpha dropped, as JPEG has none
        s.pixels = image;
        s.inputSpace = JCS_EXT_RGBX;
        s.components = 4;
        return;
    case QImage::Format_RGB888:
        s.pixels = image;
        s.inputSpace = JCS_RGB;
        s.components = 3;
        return;
    default:
        // RGB32 keeps each pixel as 0xffRRGGBB in a native 32-bit word; alpha formats are flattened first.
        s.pixels =
            image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
        s.inputSpace = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB;
        s.components = 4;
        return;
    }
}

} // namespace

QByteArray encode(const QImage& image, int quality)
{
    const auto failed = [] { return ImageCodecError(ImageCodecError::Code::jpegEncodingFailed); };
    if (image.isNull())
        throw failed();
    JpegEncodeState s;
    choosePixels(s, image);
    if (s.pixels.isNull())
        throw failed();
    s.quality = quality;
    const QColorSpace colorSpace = image.colorSpace();
    if (colorSpace.isValid() && colorSpace != QColorSpace(QColorSpace::SRgb))
        s.iccProfile = colorSpace.iccProfile();
    s.info.err = jpeg_std_error(&s.errors.manager);
    s.errors.manager.error_exit = jpegFail;
    s.errors.manager.output_message = jpegIgnoreOutput;
    if (!writeJpeg(s) || s.buffer == nullptr)
        throw failed();
    return QByteArray(reinterpret_cast<const char*>(s.buffer), qsizetype(s.size));
}

} // namespace tessary::JpegEncoder
