#include "core/image/TiffEncoder.h"

#include <QColorSpace>
#include <QImage>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <tiffio.h>

namespace tessary::TiffEncoder {

namespace {

struct TiffOutput {
    QByteArray bytes;
    toff_t position = 0;
    bool failed = false;
};

tmsize_t tiffRead(thandle_t handle, void* out, tmsize_t length)
{
    auto* output = static_cast<TiffOutput*>(handle);
    const auto size = toff_t(output->bytes.size());
    if (length < 0 || output->position >= size)
        return 0;
    const toff_t count = std::min<toff_t>(toff_t(length), size - output->position);
    std::memcpy(out, output->bytes.constData() + output->position, count);
    output->position += count;
    return tmsize_t(count);
}

tmsize_t tiffWrite(thandle_t handle, void* data, tmsize_t length)
{
    auto* output = static_cast<TiffOutput*>(handle);
    if (length < 0)
        return -1;
    const toff_t end = output->position + toff_t(length);
    if (end > toff_t(output->bytes.size()))
        output->bytes.resize(qsizetype(end), '\0');
    std::memcpy(output->bytes.data() + output->position, data, size_t(length));
    output->position = end;
    return length;
}

toff_t tiffSeek(thandle_t handle, toff_t offset, int whence)
{
    auto* output = static_cast<TiffOutput*>(handle);
    qint64 base = 0;
    if (whence == SEEK_CUR)
        base = qint64(output->position);
    else if (whence == SEEK_END)
        base = output->bytes.size();
    const qint64 target = base + qint64(offset);
    if (target < 0)
        return toff_t(-1);
    output->position = toff_t(target);
    return output->position;
}

int tiffClose(thandle_t)
{
    return 0;
}

toff_t tiffSize(thandle_t handle)
{
    return toff_t(static_cast<TiffOutput*>(handle)->bytes.size());
}

int tiffMap(thandle_t, void**, toff_t*)
{
    return 0;
}

void tiffUnmap(thandle_t, void*, toff_t) {}

int tiffError(TIFF*, void* user, const char*, const char*, va_list)
{
    static_cast<TiffOutput*>(user)->failed = true;
    return 1; // handled: nothing is printed
}

int tiffIgnoreWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

bool writeImage(TIFF* tiff, const QImage& pixels, bool alpha, const QByteArray& iccProfile)
{
    const uint16_t samples = alpha ? 4 : 3;
    bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(pixels.width())) &&
              TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(pixels.height())) &&
              TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(8)) &&
              TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples) &&
              TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB)) &&
              TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG)) &&
              TIFFSetField(tiff, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT)) &&
              TIFFSetField(tiff, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_LZW)) &&
              TIFFSetField(tiff, TIFFTAG_PREDICTOR, uint16_t(PREDICTOR_HORIZONTAL)) &&
              TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    if (ok && alpha) {
        const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        ok = TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
    }
    if (ok && !iccProfile.isEmpty())
        ok = TIFFSetField(tiff, TIFFTAG_ICCPROFILE, uint32_t(iccProfile.size()), iccProfile.constData());
    for (int y = 0; ok && y < pixels.height(); ++y) {
        // libtiff does not write through the row; the API takes it as writable.
        ok = TIFFWriteScanline(tiff, const_cast<uchar*>(pixels.constScanLine(y)), uint32_t(y), 0) == 1;
    }
    return ok && TIFFWriteDirectory(tiff);
}

} // namespace

QByteArray encode(const QImage& image)
{
    if (image.isNull())
        return {};
    const bool alpha = image.hasAlphaChannel();
    const QImage pixels = image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (pixels.isNull())
        return {};
    const QByteArray iccProfile =
        image.colorSpace().isValid() ? image.colorSpace().iccProfile() : QByteArray();

    TiffOutput output;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr)
        return {};
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffError, &output);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiffIgnoreWarning, nullptr);
    TIFF* tiff = TIFFClientOpenExt("memory", "w", &output, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize,
                                   tiffMap, tiffUnmap, options);
    TIFFOpenOptionsFree(options);
    if (tiff == nullptr)
        return {};
    const bool written = writeImage(tiff, pixels, alpha, iccProfile);
    TIFFClose(tiff);
    if (!written || output.failed)
        return {};
    return output.bytes;
}

} // namespace tessary::TiffEncoder
