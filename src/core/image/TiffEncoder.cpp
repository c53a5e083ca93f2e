#include "core/image/TiffEncoder.h"

#include "core/image/TiffMemory.h"

#include <QColorSpace>
#include <QImage>

#include <tiffio.h>

namespace tessary::TiffEncoder {

namespace {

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

    TiffMemory::File output;
    TIFF* tiff = TiffMemory::open(output, "w");
    if (tiff == nullptr)
        return {};
    const bool written = writeImage(tiff, pixels, alpha, iccProfile);
    TIFFClose(tiff);
    if (!written || output.failed)
        return {};
    return output.output;
}

} // namespace tessary::TiffEncoder
