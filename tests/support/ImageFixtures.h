#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Small encoded images for the codec tests, built here byte by byte or through the format
// libraries' own encoders, so each test shows exactly what its file contains; and the pixel checks
// those tests share.
namespace tessary::test::images {

// ---- PNG, assembled chunk by chunk

QByteArray pngChunk(QByteArrayView type, QByteArrayView data);

// A PNG with the given header fields and raw scan lines (each line led by its filter byte, 0 here),
// deflated into one IDAT. `chunksBeforeData` is inserted between IHDR and IDAT.
QByteArray pngBytes(quint32 width, quint32 height, int bitDepth, int colorType, QByteArrayView rawLines,
                    QByteArrayView chunksBeforeData = {});

// Raw lines of an 8-bit RGB, RGBA (by its format) or gray image, filter byte 0 on each.
QByteArray pngRawLines(const QImage& image);

// The types of the chunks of a PNG file, in order.
std::vector<QByteArray> pngChunkTypes(QByteArrayView png);

// An 8-bit RGB, RGBA (RGBA8888) or gray (Grayscale8) image as a PNG; `chunksBeforeData` as in
// pngBytes.
QByteArray pngOf(const QImage& image, QByteArrayView chunksBeforeData = {});

// Black lines of text on white, large enough for text recognition to read them.
QByteArray textPng(const QStringList& lines);

// ---- EXIF

// An EXIF TIFF structure whose first directory holds only an orientation entry.
QByteArray exifWithOrientation(int orientation, bool bigEndian);

// ---- JPEG through libjpeg

// Baseline JPEG of an RGB or gray image (Grayscale8 stays gray); `exif`, when given, goes into an
// APP1 segment behind the "Exif\0\0" header.
QByteArray jpegBytes(const QImage& image, int quality = 95, QByteArrayView exif = {});

// A solid Adobe CMYK JPEG whose every pixel has the given inverted ink values.
QByteArray cmykJpegBytes(int width, int height, std::array<unsigned char, 4> invertedInks);

enum class JpegCoding {
    huffman,        // one interleaved scan
    componentScans, // Huffman, one scan for each component in turn
    progressive,    // libjpeg's standard progressive script
    arithmetic,     // one interleaved scan
};

// A JPEG of an RGB image (converted to RGB888), written with the given entropy coding.
QByteArray codedJpegBytes(const QImage& image, JpegCoding coding, int quality = 90);

// ---- TIFF, uncompressed, directory before the pixel data

struct TiffPage {
    quint32 width = 0;
    quint32 height = 0;
    quint16 samplesPerPixel = 3; // 1 gray, 3 RGB, 4 RGB with unassociated alpha
    QByteArray pixels;           // stored rows, one byte a sample
    int orientation = 0;         // 0 leaves the tag out
};

QByteArray tiffBytes(const std::vector<TiffPage>& pages);

// The stored rows of an RGB888, RGBA8888 or Grayscale8 image.
QByteArray tiffPixels(const QImage& image);

// ---- HEIF through libheif's encoders

// Whether this libheif can write HEVC.
bool canWriteHeic();

// The images of one HEIC file, the first one primary; `orientation` is stored as the file's own
// rotation and mirroring of the first image.
QByteArray heicBytes(const std::vector<QImage>& images, int orientation = 1);

// A solid 10-bit HEIC whose every pixel has the given 10-bit red, green and blue samples.
QByteArray heic10BitBytes(int width, int height, std::array<quint16, 3> samples);

// ---- pixels

// An image whose pixels all differ, in RGB888.
QImage distinctPixels(int width, int height);

// 48 × 32: red top left, green top right, blue bottom left, white bottom right.
QImage quadrants(QImage::Format format = QImage::Format_RGB888);

// The colours at the centres of the four quadrants, in reading order.
std::array<QRgb, 4> quadrantColours(const QImage& image);

// ---- comparing pixels

// Compares every pixel after converting both images to `format`; `tolerance` is in 8-bit steps.
void expectSamePixels(const QImage& actual, const QImage& expected, const std::string& label,
                      QImage::Format format = QImage::Format_RGBA64, int tolerance = 0);

// Whether red, green and blue each differ by at most `tolerance`.
bool closeTo(QRgb actual, QRgb expected, int tolerance);

// ---- what decoding costs

// Runs `work` and answers the largest single allocation made meanwhile, on any thread, where the
// build can see it (AddressSanitizer builds).
std::optional<size_t> largestAllocationDuring(const std::function<void()>& work);

} // namespace tessary::test::images
