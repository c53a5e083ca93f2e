#include "core/image/JpegDecoder.h"

#include "core/image/ExifOrientation.h"
#include "core/image/ImageHeader.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// jpeglib.h needs <cstdio> before it.
#include <jpeglib.h>

#include <jerror.h>

namespace tessary::JpegDecoder {

namespace {

// Like libpng, libjpeg leaves by longjmp on errors. On damaged or truncated data it only warns and
// pads the missing rows with gray, so any warning about the data refuses the image.

struct JpegErrors {
    jpeg_error_mgr manager; // first, so the library's pointer to it is a pointer to this
    std::jmp_buf jump;
    bool damaged = false;
};

[[noreturn]] void jpegFail(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

void jpegMessage(j_common_ptr info, int level)
{
    if (level >= 0)
        return; // trace messages
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    switch (errors->manager.msg_code) {
    case JWRN_ADOBE_XFORM:
    case JWRN_BOGUS_ICC:
    case JWRN_JFIF_MAJOR:
        return; // odd metadata, intact pixels
    default:
        errors->damaged = true;
    }
}

void jpegIgnoreOutput(j_common_ptr) {}

struct JpegDecodeState {
    jpeg_decompress_struct info;
    JpegErrors errors;
    bool created = false;
    std::vector<unsigned char> cmykRow;
    QByteArray iccProfile;
    StoredPixels result;

    ~JpegDecodeState()
    {
        if (created)
            jpeg_destroy_decompress(&info);
    }
};

void cmykToRgb(const unsigned char* cmyk, unsigned char* rgb, JDIMENSION width, bool inverted)
{
    for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        // Adobe's writers store the inks inverted: 255 means no ink.
        const int k = inverted ? cmyk[3] : 255 - cmyk[3];
        for (int c = 0; c < 3; ++c) {
            const int ink = inverted ? cmyk[c] : 255 - cmyk[c];
            rgb[c] = static_cast<unsigned char>((ink * k + 127) / 255);
        }
    }
}

bool readJpeg(JpegDecodeState& s, QByteArrayView bytes)
{
    if (setjmp(s.errors.jump))
        return false;
    jpeg_create_decompress(&s.info);
    s.created = true;
    jpeg_mem_src(&s.info, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&s.info, JPEG_APP0 + 1, 0xffff); // EXIF
    jpeg_save_markers(&s.info, JPEG_APP0 + 2, 0xffff); // ICC profile
    jpeg_read_header(&s.info, TRUE);
    if (s.errors.damaged || !ImageHeader::sizeAllowed(s.info.image_width, s.info.image_height))
        return false;

    // Saved markers live only until decompression finishes.
    for (jpeg_saved_marker_ptr marker = s.info.marker_list; marker != nullptr; marker = marker->next) {
        static constexpr char exifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
        if (marker->marker == JPEG_APP0 + 1 && marker->data_length >= 6 &&
            std::memcmp(marker->data, exifHeader, 6) == 0) {
            s.result.orientation = ExifOrientation::read(
                QByteArrayView(reinterpret_cast<const char*>(marker->data), qsizetype(marker->data_length)));
            break;
        }
    }
    JOCTET* icc = nullptr;
    unsigned int iccLength = 0;
    if (jpeg_read_icc_profile(&s.info, &icc, &iccLength)) {
        s.iccProfile = QByteArray(reinterpret_cast<const char*>(icc), qsizetype(iccLength));
        std::free(icc);
    }

    bool cmyk = false;
    QImage::Format format = QImage::Format_RGB888;
    switch (s.info.jpeg_color_space) {
    case JCS_GRAYSCALE:
        s.info.out_color_space = JCS_GRAYSCALE;
        format = QImage::Format_Grayscale8;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        s.info.out_color_space = JCS_CMYK;
        cmyk = true;
        break;
    default:
        s.info.out_color_space = JCS_EXT_RGB;
        break;
    }
    jpeg_start_decompress(&s.info);
    s.result.pixels = QImage(int(s.info.output_width), int(s.info.output_height), format);
    if (s.result.pixels.isNull())
        return false;
    if (cmyk)
        s.cmykRow.resize(size_t(s.info.output_width) * 4);
    while (s.info.output_scanline < s.info.output_height) {
        const int y = int(s.info.output_scanline);
        JSAMPROW row = cmyk ? s.cmykRow.data() : s.result.pixels.scanLine(y);
        if (jpeg_read_scanlines(&s.info, &row, 1) != 1)
            return false;
        if (cmyk)
            cmykToRgb(s.cmykRow.data(), s.result.pixels.scanLine(y), s.info.output_width,
                      s.info.saw_Adobe_marker);
    }
    // Reads on to the end marker, so a file cut after its last scan line is refused as well.
    jpeg_finish_decompress(&s.info);
    if (s.errors.damaged)
        return false;
    // A CMYK profile does not describe the RGB pixels made from it.
    if (!cmyk)
        s.result.colorSpace = colorSpaceFromIcc(s.iccProfile);
    return true;
}

} // namespace

bool recognises(QByteArrayView bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    return bytes.size() >= 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff;
}

bool decode(QByteArrayView bytes, StoredPixels& out)
{
    JpegDecodeState s;
    s.info.err = jpeg_std_error(&s.errors.manager);
    s.errors.manager.error_exit = jpegFail;
    s.errors.manager.emit_message = jpegMessage;
    s.errors.manager.output_message = jpegIgnoreOutput;
    if (!readJpeg(s, bytes))
        return false;
    out = std::move(s.result);
    return true;
}

} // namespace tessary::JpegDecoder
