#include "core/image/ImageCodec.h"

#include "core/library/store/ImageStoreError.h"

#include <QColorSpace>
#include <QImage>
#include <QTransform>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

// jpeglib.h needs <cstdio> before it.
#include <jpeglib.h>

#include <jerror.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>

namespace tessary::ImageCodec {

namespace {

// What a format reader hands back: the pixels as stored, and how to turn them upright.
struct StoredPixels {
    QImage pixels;
    int orientation = 1; // EXIF / TIFF orientation, 1 to 8
    QColorSpace colorSpace;
};

bool sizeAllowed(quint64 width, quint64 height)
{
    return width > 0 && height > 0 && width <= quint64(maximumEdge) && height <= quint64(maximumEdge) &&
           width * height <= quint64(maximumPixelCount);
}

QColorSpace colorSpaceFromIcc(const QByteArray& profile)
{
    if (profile.isEmpty())
        return {};
    return QColorSpace::fromIccProfile(profile);
}

// ---------------------------------------------------------------------------------------------
// EXIF orientation

quint32 readUnsigned(const unsigned char* at, int size, bool bigEndian)
{
    quint32 value = 0;
    for (int i = 0; i < size; ++i) {
        const int index = bigEndian ? i : size - 1 - i;
        value = (value << 8) | at[index];
    }
    return value;
}

// The orientation entry of the first IFD of an EXIF block, or 1 when there is none or it is not a
// usable integer from 1 to 8. Every offset is checked against the block, which comes from the file.
int exifOrientation(QByteArrayView exif)
{
    static constexpr char exifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (exif.size() >= 6 && std::memcmp(exif.data(), exifHeader, 6) == 0)
        exif = exif.sliced(6);
    const auto* data = reinterpret_cast<const unsigned char*>(exif.data());
    const quint64 size = quint64(exif.size());
    if (size < 8)
        return 1;
    bool bigEndian = false;
    if (data[0] == 'I' && data[1] == 'I')
        bigEndian = false;
    else if (data[0] == 'M' && data[1] == 'M')
        bigEndian = true;
    else
        return 1;
    if (readUnsigned(data + 2, 2, bigEndian) != 42)
        return 1;
    const quint64 directory = readUnsigned(data + 4, 4, bigEndian);
    if (directory + 2 > size)
        return 1;
    const quint64 entryCount = readUnsigned(data + directory, 2, bigEndian);
    for (quint64 i = 0; i < entryCount; ++i) {
        const quint64 entry = directory + 2 + 12 * i;
        if (entry + 12 > size)
            return 1;
        if (readUnsigned(data + entry, 2, bigEndian) != 0x0112)
            continue;
        const quint32 type = readUnsigned(data + entry + 2, 2, bigEndian);
        const quint32 count = readUnsigned(data + entry + 4, 4, bigEndian);
        if (count < 1)
            return 1;
        quint32 value = 0;
        switch (type) {
        case 1: // BYTE
            value = data[entry + 8];
            break;
        case 3: // SHORT
            value = readUnsigned(data + entry + 8, 2, bigEndian);
            break;
        case 4: // LONG
            value = readUnsigned(data + entry + 8, 4, bigEndian);
            break;
        default:
            return 1;
        }
        return value >= 1 && value <= 8 ? int(value) : 1;
    }
    return 1;
}

// Orientation values follow EXIF: 2 mirrored, 3 turned half way, 4 flipped, 5 transposed, 6 needs a
// quarter turn clockwise, 7 transversed, 8 needs a quarter turn counter-clockwise.
QImage upright(const QImage& image, int orientation)
{
    const QTransform quarterTurn = QTransform().rotate(90);
    switch (orientation) {
    case 2:
        return image.mirrored(true, false);
    case 3:
        return image.mirrored(true, true);
    case 4:
        return image.mirrored(false, true);
    case 5:
        return image.mirrored(false, true).transformed(quarterTurn);
    case 6:
        return image.transformed(quarterTurn);
    case 7:
        return image.mirrored(true, false).transformed(quarterTurn);
    case 8:
        return image.transformed(QTransform().rotate(270));
    default:
        return image;
    }
}

// ---------------------------------------------------------------------------------------------
// PNG through libpng. libpng reports errors by longjmp, so the functions that call it hold no C++
// object of their own: every value lives in a state object made before setjmp.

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

[[noreturn]] void pngFail(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

// Warnings concern ancillary chunks (which libpng then drops); damaged pixel data is an error.
void pngIgnoreWarning(png_structp, png_const_charp) {}

struct PngDecodeState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngInput input;
    std::vector<png_bytep> rows;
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
    if (!sizeAllowed(width, height))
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
    (void)png_set_interlace_handling(s.png);
    png_read_update_info(s.png, s.info);

    QImage::Format format = QImage::Format_Invalid;
    if (gray && !hasAlpha)
        format = wide ? QImage::Format_Grayscale16 : QImage::Format_Grayscale8;
    else if (hasAlpha)
        format = wide ? QImage::Format_RGBA64 : QImage::Format_RGBA8888;
    else
        format = wide ? QImage::Format_RGBX64 : QImage::Format_RGB888;
    s.result.pixels = QImage(int(width), int(height), format);
    if (s.result.pixels.isNull())
        return false;
    if (png_get_rowbytes(s.png, s.info) > size_t(s.result.pixels.bytesPerLine()))
        return false;
    s.rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        s.rows[y] = s.result.pixels.scanLine(int(y));
    png_read_image(s.png, s.rows.data());
    // Reading to IEND checks that the file is complete, not only its pixel data.
    png_read_end(s.png, s.info);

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
            exifOrientation(QByteArrayView(reinterpret_cast<const char*>(exif), qsizetype(exifLength)));
    return true;
}

bool decodePng(QByteArrayView bytes, StoredPixels& out)
{
    PngDecodeState s;
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngIgnoreWarning);
    if (s.png == nullptr)
        return false;
    s.info = png_create_info_struct(s.png);
    if (s.info == nullptr)
        return false;
    s.input.data = reinterpret_cast<const unsigned char*>(bytes.data());
    s.input.size = size_t(bytes.size());
    if (!readPng(s))
        return false;
    out = std::move(s.result);
    return true;
}

// ---------------------------------------------------------------------------------------------
// JPEG through libjpeg-turbo. Like libpng it leaves by longjmp on errors. On damaged or truncated
// data it only warns and pads the missing rows with gray, so any warning about the data refuses
// the image.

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
    if (s.errors.damaged || !sizeAllowed(s.info.image_width, s.info.image_height))
        return false;

    // Saved markers live only until decompression finishes.
    for (jpeg_saved_marker_ptr marker = s.info.marker_list; marker != nullptr; marker = marker->next) {
        static constexpr char exifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
        if (marker->marker == JPEG_APP0 + 1 && marker->data_length >= 6 &&
            std::memcmp(marker->data, exifHeader, 6) == 0) {
            s.result.orientation = exifOrientation(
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

bool decodeJpeg(QByteArrayView bytes, StoredPixels& out)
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

// ---------------------------------------------------------------------------------------------
// TIFF through libtiff, read from memory. Errors arrive through a per-file handler; with
// stop-on-error set, a strip or tile that cannot be read ends the read instead of leaving a hole.

struct TiffInput {
    const char* data = nullptr;
    toff_t size = 0;
    toff_t position = 0;
    bool failed = false;
};

tmsize_t tiffRead(thandle_t handle, void* out, tmsize_t length)
{
    auto* input = static_cast<TiffInput*>(handle);
    if (length < 0)
        return -1;
    const toff_t available = input->position < input->size ? input->size - input->position : 0;
    const toff_t count = std::min<toff_t>(toff_t(length), available);
    if (count > 0)
        std::memcpy(out, input->data + input->position, count);
    input->position += count;
    return tmsize_t(count);
}

tmsize_t tiffWrite(thandle_t, void*, tmsize_t)
{
    return 0;
}

toff_t tiffSeek(thandle_t handle, toff_t offset, int whence)
{
    auto* input = static_cast<TiffInput*>(handle);
    qint64 base = 0;
    if (whence == SEEK_CUR)
        base = qint64(input->position);
    else if (whence == SEEK_END)
        base = qint64(input->size);
    const qint64 target = base + qint64(offset);
    if (target < 0)
        return toff_t(-1);
    input->position = toff_t(target);
    return input->position;
}

int tiffClose(thandle_t)
{
    return 0;
}

toff_t tiffSize(thandle_t handle)
{
    return static_cast<TiffInput*>(handle)->size;
}

int tiffMap(thandle_t handle, void** base, toff_t* size)
{
    auto* input = static_cast<TiffInput*>(handle);
    // libtiff only reads through the mapping.
    *base = const_cast<char*>(input->data);
    *size = input->size;
    return 1;
}

void tiffUnmap(thandle_t, void*, toff_t) {}

int tiffError(TIFF*, void* user, const char*, const char*, va_list)
{
    static_cast<TiffInput*>(user)->failed = true;
    return 1; // handled: nothing is printed
}

int tiffIgnoreWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

struct TiffDecodeState {
    TiffInput input;
    TIFFOpenOptions* options = nullptr;
    TIFF* tiff = nullptr;
    TIFFRGBAImage rgba{};
    bool rgbaStarted = false;

    ~TiffDecodeState()
    {
        if (rgbaStarted)
            TIFFRGBAImageEnd(&rgba);
        if (tiff != nullptr)
            TIFFClose(tiff);
        if (options != nullptr)
            TIFFOpenOptionsFree(options);
    }
};

bool decodeTiff(QByteArrayView bytes, StoredPixels& out)
{
    TiffDecodeState s;
    s.input.data = bytes.data();
    s.input.size = toff_t(bytes.size());
    s.options = TIFFOpenOptionsAlloc();
    if (s.options == nullptr)
        return false;
    TIFFOpenOptionsSetErrorHandlerExtR(s.options, tiffError, &s.input);
    TIFFOpenOptionsSetWarningHandlerExtR(s.options, tiffIgnoreWarning, nullptr);
    // No buffer libtiff needs for an image within the size limits is larger than this.
    TIFFOpenOptionsSetMaxSingleMemAlloc(s.options, tmsize_t(maximumPixelCount) * 8);
    s.tiff = TIFFClientOpenExt("memory", "r", &s.input, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize,
                               tiffMap, tiffUnmap, s.options);
    if (s.tiff == nullptr || s.input.failed)
        return false;

    uint32_t width = 0;
    uint32_t height = 0;
    if (TIFFGetField(s.tiff, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
        TIFFGetField(s.tiff, TIFFTAG_IMAGELENGTH, &height) != 1 || !sizeAllowed(width, height))
        return false;

    char message[1024] = {};
    if (TIFFRGBAImageOK(s.tiff, message) == 0 || TIFFRGBAImageBegin(&s.rgba, s.tiff, 1, message) == 0)
        return false;
    s.rgbaStarted = true;
    if (s.rgba.width != width || s.rgba.height != height)
        return false;

    // Rows are wanted in stored order; the orientation is applied afterwards like EXIF's, which
    // also covers the quarter turns that libtiff does not.
    StoredPixels result;
    result.orientation = s.rgba.orientation >= 1 && s.rgba.orientation <= 8 ? s.rgba.orientation : 1;
    s.rgba.orientation = ORIENTATION_TOPLEFT;
    s.rgba.req_orientation = ORIENTATION_TOPLEFT;

    // libtiff delivers R, G, B, A bytes with the colour multiplied by alpha.
    result.pixels = QImage(int(width), int(height), QImage::Format_RGBA8888_Premultiplied);
    if (result.pixels.isNull() || result.pixels.bytesPerLine() != qsizetype(width) * 4)
        return false;
    if (TIFFRGBAImageGet(&s.rgba, reinterpret_cast<uint32_t*>(result.pixels.bits()), width, height) == 0 ||
        s.input.failed)
        return false;
    if (s.rgba.alpha == 0)
        result.pixels.reinterpretAsFormat(QImage::Format_RGBX8888);

    uint32_t iccLength = 0;
    void* icc = nullptr;
    if (TIFFGetField(s.tiff, TIFFTAG_ICCPROFILE, &iccLength, &icc) == 1 && icc != nullptr)
        result.colorSpace =
            colorSpaceFromIcc(QByteArray(static_cast<const char*>(icc), qsizetype(iccLength)));
    out = std::move(result);
    return true;
}

// ---------------------------------------------------------------------------------------------
// HEIF (HEIC, AVIF) through libheif, which applies the file's own rotation, mirroring and crop.

void initialiseHeif()
{
    static const bool initialised = [] {
        heif_init(nullptr);
        return true;
    }();
    (void)initialised;
}

struct HeifContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HeifHandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct HeifImageRelease {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
struct HeifOptionsFree {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};

bool isHeif(QByteArrayView bytes)
{
    if (bytes.size() < 12)
        return false;
    initialiseHeif();
    const int length = int(std::min<qsizetype>(bytes.size(), INT_MAX));
    return heif_check_filetype(reinterpret_cast<const uint8_t*>(bytes.data()), length) ==
           heif_filetype_yes_supported;
}

bool decodeHeif(QByteArrayView bytes, StoredPixels& out)
{
    initialiseHeif();
    const std::unique_ptr<heif_context, HeifContextFree> context(heif_context_alloc());
    if (!context)
        return false;
    if (heif_context_read_from_memory_without_copy(context.get(), bytes.data(), size_t(bytes.size()), nullptr)
            .code != heif_error_Ok)
        return false;
    heif_image_handle* primary = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &primary).code != heif_error_Ok)
        return false;
    const std::unique_ptr<heif_image_handle, HeifHandleRelease> handle(primary);

    // The size after the file's own transformations, known before anything is decoded.
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0 || !sizeAllowed(quint64(width), quint64(height)))
        return false;

    const bool hasAlpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    const bool premultiplied = hasAlpha && heif_image_handle_is_premultiplied_alpha(handle.get()) != 0;
    const bool wide = heif_image_handle_get_luma_bits_per_pixel(handle.get()) > 8;
    heif_chroma chroma = heif_chroma_interleaved_RGB;
    QImage::Format format = QImage::Format_RGB888;
    if (wide) {
        chroma = hasAlpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE;
        format = hasAlpha ? (premultiplied ? QImage::Format_RGBA64_Premultiplied : QImage::Format_RGBA64)
                          : QImage::Format_RGBX64;
    } else if (hasAlpha) {
        chroma = heif_chroma_interleaved_RGBA;
        format = premultiplied ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBA8888;
    }

    const std::unique_ptr<heif_decoding_options, HeifOptionsFree> options(heif_decoding_options_alloc());
    if (!options)
        return false;
    // Report damaged data as an error rather than decoding around it.
    if (options->version >= 3)
        options->strict_decoding = 1;
    heif_image* decodedImage = nullptr;
    if (heif_decode_image(handle.get(), &decodedImage, heif_colorspace_RGB, chroma, options.get()).code !=
        heif_error_Ok)
        return false;
    const std::unique_ptr<heif_image, HeifImageRelease> decoded(decodedImage);

    const int decodedWidth = heif_image_get_width(decoded.get(), heif_channel_interleaved);
    const int decodedHeight = heif_image_get_height(decoded.get(), heif_channel_interleaved);
    if (decodedWidth != width || decodedHeight != height)
        return false;
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
    if (plane == nullptr)
        return false;

    StoredPixels result;
    result.pixels = QImage(width, height, format);
    if (result.pixels.isNull())
        return false;
    const int channels = hasAlpha ? 4 : 3;
    if (!wide) {
        const size_t rowBytes = size_t(width) * size_t(channels);
        if (size_t(stride) < rowBytes)
            return false;
        for (int y = 0; y < height; ++y)
            std::memcpy(result.pixels.scanLine(y), plane + size_t(y) * size_t(stride), rowBytes);
    } else {
        // Samples of 10 or 12 bits are spread over the full 16-bit range.
        const int bits = heif_image_get_bits_per_pixel_range(decoded.get(), heif_channel_interleaved);
        if (bits <= 8 || bits > 16 || size_t(stride) < size_t(width) * size_t(channels) * 2)
            return false;
        for (int y = 0; y < height; ++y) {
            const uint8_t* in = plane + size_t(y) * size_t(stride);
            auto* line = reinterpret_cast<quint16*>(result.pixels.scanLine(y));
            for (int x = 0; x < width; ++x) {
                for (int c = 0; c < 4; ++c) {
                    quint32 sample = 0xffff;
                    if (c < channels) {
                        const quint32 raw = quint32(in[0]) | (quint32(in[1]) << 8);
                        in += 2;
                        sample = (raw << (16 - bits)) | (raw >> (2 * bits - 16));
                    }
                    line[4 * x + c] = quint16(std::min<quint32>(sample, 0xffff));
                }
            }
        }
    }

    const heif_color_profile_type profileType = heif_image_handle_get_color_profile_type(handle.get());
    if (profileType == heif_color_profile_type_prof || profileType == heif_color_profile_type_rICC) {
        QByteArray profile(qsizetype(heif_image_handle_get_raw_color_profile_size(handle.get())), '\0');
        if (!profile.isEmpty() &&
            heif_image_handle_get_raw_color_profile(handle.get(), profile.data()).code == heif_error_Ok)
            result.colorSpace = colorSpaceFromIcc(profile);
    }
    out = std::move(result);
    return true;
}

// ---------------------------------------------------------------------------------------------

enum class Container { png, jpeg, tiff, heif, unknown };

Container containerOf(QByteArrayView bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    static constexpr unsigned char pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (n >= 8 && std::memcmp(b, pngSignature, 8) == 0)
        return Container::png;
    if (n >= 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff)
        return Container::jpeg;
    // Classic TIFF (42) and BigTIFF (43), in either byte order.
    if (n >= 4 && ((b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0) ||
                   (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43))))
        return Container::tiff;
    if (isHeif(bytes))
        return Container::heif;
    return Container::unknown;
}

// ---------------------------------------------------------------------------------------------
// PNG writing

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

QImage decode(QByteArrayView bytes)
{
    StoredPixels stored;
    bool decoded = false;
    try {
        switch (containerOf(bytes)) {
        case Container::png:
            decoded = decodePng(bytes, stored);
            break;
        case Container::jpeg:
            decoded = decodeJpeg(bytes, stored);
            break;
        case Container::tiff:
            decoded = decodeTiff(bytes, stored);
            break;
        case Container::heif:
            decoded = decodeHeif(bytes, stored);
            break;
        case Container::unknown:
            break;
        }
    } catch (const std::bad_alloc&) {
        decoded = false;
    }
    if (!decoded || stored.pixels.isNull())
        throw ImageStoreError(ImageStoreError::Code::invalidImage);

    // The stored pixels are never returned in place of an upright copy that could not be made.
    QImage image = upright(stored.pixels, stored.orientation);
    if (image.isNull())
        throw ImageStoreError(ImageStoreError::Code::invalidImage);
    if (stored.colorSpace.isValid())
        image.setColorSpace(stored.colorSpace);
    return image;
}

QByteArray encodePNG(const QImage& image)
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

    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngIgnoreWarning);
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

} // namespace tessary::ImageCodec
