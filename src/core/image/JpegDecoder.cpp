#include "core/image/JpegDecoder.h"

#include "core/image/ExifOrientation.h"
#include "core/image/ImageHeader.h"
#include "core/image/PixelRows.h"

#include <algorithm>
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
// goes on, filling what is missing with gray, so any warning about the data ends the read there.

struct JpegErrors {
    jpeg_error_mgr manager; // first, so the library's pointer to it is a pointer to this
    std::jmp_buf jump;
};

[[noreturn]] void jpegFail(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

void jpegMessage(j_common_ptr info, int level)
{
    if (level >= 0)
        return; // trace messages
    switch (info->err->msg_code) {
    case JWRN_ADOBE_XFORM:
    case JWRN_BOGUS_ICC:
    case JWRN_JFIF_MAJOR:
        return; // odd metadata, intact pixels
    default:
        jpegFail(info);
    }
}

void jpegIgnoreOutput(j_common_ptr) {}

// Which components the scans read so far have covered. A sequential file of one scan per component
// may end, with a proper end marker, before some component had its scan, and libjpeg then leaves
// that component empty.
struct JpegScans {
    jpeg_progress_mgr manager{}; // first, as with JpegErrors
    unsigned seenComponents = 0;
};

void noteScan(j_decompress_ptr info)
{
    auto* scans = reinterpret_cast<JpegScans*>(info->progress);
    for (int i = 0; i < info->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
        const int component = info->cur_comp_info[i]->component_index;
        if (component >= 0 && component < 32)
            scans->seenComponents |= 1u << component;
    }
}

// libjpeg reports here between the steps of reading a file of several scans, the current scan's
// components set while its data is read.
void jpegProgress(j_common_ptr info)
{
    noteScan(reinterpret_cast<j_decompress_ptr>(info));
}

struct JpegDecodeState {
    jpeg_decompress_struct info;
    JpegErrors errors;
    JpegScans scans;
    bool created = false;
    std::vector<unsigned char> cmykRow;
    QByteArray iccProfile;
    PixelRows rows;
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

// Every 8 × 8 block of every component takes at least one bit of Huffman-coded data, so a file
// with fewer bits than blocks cannot be complete. Checked before libjpeg takes the memory a file
// of several scans needs for the whole image.
bool holdsEveryBlock(const jpeg_decompress_struct& info, qsizetype fileSize)
{
    quint64 blocks = 0;
    for (int c = 0; c < info.num_components; ++c)
        blocks += quint64(info.comp_info[c].width_in_blocks) * info.comp_info[c].height_in_blocks;
    return blocks <= quint64(fileSize) * 8;
}

// Whether a progressive file brought every coefficient of every component down to its last bit.
// One that ends early, with a proper end marker, between scans is otherwise taken as a coarser
// image.
bool everyCoefficientArrived(const jpeg_decompress_struct& info)
{
    if (info.coef_bits == nullptr)
        return false;
    for (int c = 0; c < info.num_components; ++c)
        for (int k = 0; k < DCTSIZE2; ++k)
            if (info.coef_bits[c][k] != 0)
                return false;
    return true;
}

bool everyComponentArrived(const JpegDecodeState& s)
{
    const unsigned all = s.info.num_components >= 32 ? ~0u : (1u << s.info.num_components) - 1;
    return (s.scans.seenComponents & all) == all;
}

// The largest reduction libjpeg offers that keeps the longest side at least `minimumLongestSide`.
unsigned scaleDenominator(const jpeg_decompress_struct& info, int minimumLongestSide)
{
    const quint64 longest = std::max(info.image_width, info.image_height);
    for (unsigned denominator : {8u, 4u, 2u})
        if ((longest + denominator - 1) / denominator >= quint64(std::max(minimumLongestSide, 1)))
            return denominator;
    return 1;
}

bool readJpeg(JpegDecodeState& s, QByteArrayView bytes, int minimumLongestSide)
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
    if (!ImageHeader::sizeAllowed(s.info.image_width, s.info.image_height))
        return false;
    // Arithmetic decoding fills data missing at the end of a scan with zeros and says nothing, so
    // a file cut short cannot be told from a complete one.
    if (s.info.arith_code || !holdsEveryBlock(s.info, bytes.size()))
        return false;
    const bool progressive = s.info.progressive_mode != 0;
    const bool componentScans = !progressive && jpeg_has_multiple_scans(&s.info);
    if (componentScans) {
        s.scans.manager.progress_monitor = jpegProgress;
        s.info.progress = &s.scans.manager;
        noteScan(&s.info); // the first scan, whose header has just been read
    }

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
    if (minimumLongestSide > 0) {
        s.info.scale_num = 1;
        s.info.scale_denom = scaleDenominator(s.info, minimumLongestSide);
    }
    // A file of several scans is read through to its end here.
    jpeg_start_decompress(&s.info);
    if ((progressive && !everyCoefficientArrived(s.info)) || (componentScans && !everyComponentArrived(s)))
        return false;
    if (!s.rows.start(int(s.info.output_width), int(s.info.output_height), format))
        return false;
    if (cmyk)
        s.cmykRow.resize(size_t(s.info.output_width) * 4);
    while (s.info.output_scanline < s.info.output_height) {
        unsigned char* line = s.rows.rows(int(s.info.output_scanline));
        if (line == nullptr)
            return false;
        JSAMPROW row = cmyk ? s.cmykRow.data() : line;
        if (jpeg_read_scanlines(&s.info, &row, 1) != 1)
            return false;
        if (cmyk)
            cmykToRgb(s.cmykRow.data(), line, s.info.output_width, s.info.saw_Adobe_marker);
    }
    // Reads on to the end marker, so a file cut after its last scan line is refused as well.
    jpeg_finish_decompress(&s.info);
    // A CMYK profile does not describe the RGB pixels made from it.
    if (!cmyk)
        s.result.colorSpace = colorSpaceFromIcc(s.iccProfile);
    s.result.pixels = s.rows.take();
    return !s.result.pixels.isNull();
}

} // namespace

bool recognises(QByteArrayView bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    return bytes.size() >= 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff;
}

bool decode(QByteArrayView bytes, StoredPixels& out)
{
    return decode(bytes, out, 0);
}

bool decode(QByteArrayView bytes, StoredPixels& out, int minimumLongestSide)
{
    JpegDecodeState s;
    s.info.err = jpeg_std_error(&s.errors.manager);
    s.errors.manager.error_exit = jpegFail;
    s.errors.manager.emit_message = jpegMessage;
    s.errors.manager.output_message = jpegIgnoreOutput;
    if (!readJpeg(s, bytes, minimumLongestSide))
        return false;
    out = std::move(s.result);
    return true;
}

} // namespace tessary::JpegDecoder
