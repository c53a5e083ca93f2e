#pragma once

#include <QByteArray>
#include <QImage>
#include <string>
#include <vector>

// Image files as a fuzzer leaves them, and the surgery that makes them: a few hundred bytes that
// claim a huge image, or a complete-looking file whose data stops early. Shared by the codec's
// tests and the ingest benchmark.
namespace tessary::test::images {

// Deterministic noise, which no coder can squeeze; the seed picks which.
QImage noise(int width, int height, quint32 seed = 2024);

// JPEG: the same coded data under a frame header that claims another size.
QByteArray claimingSize(QByteArray jpeg, quint16 width, quint16 height);
// JPEG: cut `fraction` of the way into its coded data and closed with an end-of-image marker.
QByteArray cutAndClosed(const QByteArray& jpeg, double fraction);
int scanCount(const QByteArray& jpeg);
// JPEG: cut right before its `scan`-th scan (counting from 0) and closed there.
QByteArray closedBeforeScan(const QByteArray& jpeg, int scan);
// JPEG: comment segments after its start marker, `bytes` long in all.
QByteArray paddedWithComments(const QByteArray& jpeg, qsizetype bytes);

// A PNG whose header claims `width` × `height` and whose image data is `rawBytes` zeros.
QByteArray pngClaiming(quint32 width, quint32 height, int bitDepth, int colorType, bool interlaced,
                       qsizetype rawBytes);
// An interlaced PNG of an 8-bit RGB or RGBA (RGBA8888) image.
QByteArray interlacedPng(const QImage& image);

struct TiffLayout {
    quint32 width = 0;
    quint32 height = 0;
    quint16 samples = 3; // 1 gray, 3 RGB, 4 RGB with unassociated alpha
    quint16 bits = 8;
    quint16 compression = 1;  // 1 none, 7 JPEG, 8 deflate
    quint32 rowsPerStrip = 0; // 0: one strip
    quint32 tileSize = 0;     // square tiles in place of strips
    bool planar = false;      // one plane for each sample
    quint32 listedChunks = 0; // the strips or tiles the file lists, when fewer than the layout has
};

// A TIFF of the given layout whose strips or tiles hold `chunks` in order; a single chunk is shared by
// all of them.
QByteArray tiffOf(const TiffLayout& layout, const std::vector<QByteArray>& chunks);

struct Crafted {
    std::string label;
    QByteArray bytes;
};

// Every crafted file, each of which a sound decoder refuses cheaply; HEIC ones only where an HEVC
// encoder is present (canWriteHeic).
std::vector<Crafted> craftedFiles();

} // namespace tessary::test::images
