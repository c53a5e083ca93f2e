#include "core/image/TiffDecoder.h"

#include "core/image/ImageCodec.h"
#include "core/image/ImageHeader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <tiffio.h>

namespace tessary::TiffDecoder {

namespace {

// Errors arrive through a per-file handler; with stop-on-error set, a strip or tile that cannot be
// read ends the read instead of leaving a hole.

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
    TiffDecodeState s;
    s.input.data = bytes.data();
    s.input.size = toff_t(bytes.size());
    s.options = TIFFOpenOptionsAlloc();
    if (s.options == nullptr)
        return false;
    TIFFOpenOptionsSetErrorHandlerExtR(s.options, tiffError, &s.input);
    TIFFOpenOptionsSetWarningHandlerExtR(s.options, tiffIgnoreWarning, nullptr);
    // No buffer libtiff needs for an image within the size limits is larger than this.
    TIFFOpenOptionsSetMaxSingleMemAlloc(s.options, tmsize_t(ImageCodec::maximumPixelCount) * 8);
    s.tiff = TIFFClientOpenExt("memory", "r", &s.input, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize,
                               tiffMap, tiffUnmap, s.options);
    if (s.tiff == nullptr || s.input.failed)
        return false;

    uint32_t width = 0;
    uint32_t height = 0;
    if (TIFFGetField(s.tiff, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
        TIFFGetField(s.tiff, TIFFTAG_IMAGELENGTH, &height) != 1 || !ImageHeader::sizeAllowed(width, height))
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

} // namespace tessary::TiffDecoder
