/*
 * Makes image files in memory for tests, along with the pixels to put in them and the checks to
 * compare them. PNG, TIFF and EXIF are assembled byte by byte, while JPEG goes through libjpeg and
 * HEIC through libheif, whose checked errors become exceptions. Raw rows come from pngRawLines()
 * for pngBytes() and from tiffPixels() for a TIFF page; the two differ in the filter byte PNG
 * wants before each row. In AddressSanitizer builds, an allocation hook shares two atomics with
 * largestAllocationDuring() to measure the biggest single request.
 */
#include "support/ImageFixtures.h"

#include <QFont>
#include <QPainter>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <jpeglib.h>

#include <libheif/heif.h>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime's allocator interface (GCC ships no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                         void (*freeHook)(const volatile void*));
#endif

namespace tessary::test::images {

namespace {

// The CRC-32 that PNG prescribes, worked out bit by bit without a table.
quint32 crc32(QByteArrayView bytes)
{
    quint32 crc = 0xffffffffu;
    for (char c : bytes) {
        // Through unsigned char, because a negative char would be sign-extended and disturb the
        // upper 24 bits.
        crc ^= static_cast<unsigned char>(c);
        // The subtraction gives all ones when the lowest bit is set and zero otherwise, so the
        // polynomial is mixed in just when a 1 is shifted out.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Appends an integer in the given byte order.
template <class Integer> void append(QByteArray& out, Integer value, bool bigEndian)
{
    // The type fixes how many bytes are written, which is why callers name it: 42 as quint16 is 00
    // 2A in big-endian order and 2A 00 in little-endian.
    char bytes[sizeof(Integer)];
    if (bigEndian)
        qToBigEndian(value, bytes);
    else
        qToLittleEndian(value, bytes);
    out.append(bytes, sizeof(Integer));
}

} // namespace

QByteArray pngChunk(QByteArrayView type, QByteArrayView data)
{
    // The length counts the data alone, while the checksum covers type and data. An empty chunk
    // such as IEND is therefore 12 bytes long with length 0.
    QByteArray chunk;
    append<quint32>(chunk, quint32(data.size()), true);
    QByteArray typed = type.toByteArray() + data.toByteArray();
    chunk.append(typed);
    append<quint32>(chunk, crc32(typed), true);
    return chunk;
}

QByteArray pngBytes(quint32 width, quint32 height, int bitDepth, int colorType, QByteArrayView rawLines,
                    QByteArrayView chunksBeforeData)
{
    // The rows must already carry their filter bytes. Nothing compares the size, depth or colour
    // type with rawLines, so a header can announce a picture the data does not hold.
    QByteArray header;
    append<quint32>(header, width, true);
    append<quint32>(header, height, true);
    header.append(char(bitDepth));
    header.append(char(colorType));
    header.append(char(0)); // deflate
    header.append(char(0)); // adaptive filtering
    header.append(char(0)); // not interlaced

    // qCompress writes a zlib stream behind a 4-byte length of its own.
    const QByteArray deflated = qCompress(rawLines.toByteArray(), 9).mid(4);

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    png.append(pngChunk("IHDR", header));
    // Copied in as is, so it must consist of whole chunks, as pngChunk() makes them.
    png.append(chunksBeforeData.toByteArray());
    png.append(pngChunk("IDAT", deflated));
    png.append(pngChunk("IEND", {}));
    return png;
}

QByteArray pngRawLines(const QImage& image)
{
    // Suits formats with whole bytes per pixel. QImage pads its lines to four bytes, so the length
    // is computed from the width: five RGB888 pixels take 15 bytes of a 16-byte line.
    const int bytesPerPixel = image.depth() / 8;
    QByteArray raw;
    for (int y = 0; y < image.height(); ++y) {
        // Filter type 0: the row follows unchanged.
        raw.append(char(0));
        raw.append(reinterpret_cast<const char*>(image.constScanLine(y)), image.width() * bytesPerPixel);
    }
    return raw;
}

std::vector<QByteArray> pngChunkTypes(QByteArrayView png)
{
    std::vector<QByteArray> types;
    // Skips the signature. The 12 bytes in the loop are a chunk's length, type and checksum, so an
    // IHDR of 13 data bytes at 8 leads to the next chunk at 33. Checksums are not looked at, and a
    // tail shorter than 12 bytes ends the walk.
    qsizetype at = 8;
    while (at + 12 <= png.size()) {
        const quint32 length = qFromBigEndian<quint32>(png.data() + at);
        types.push_back(png.sliced(at + 4, 4).toByteArray());
        at += 12 + qsizetype(length);
    }
    return types;
}

QByteArray exifWithOrientation(int orientation, bool bigEndian)
{
    // Builds a TIFF header and a directory with one entry, 26 bytes in all, without the "Exif"
    // prefix that jpegBytes() adds.
    QByteArray exif(bigEndian ? "MM" : "II");
    append<quint16>(exif, 42, bigEndian);
    append<quint32>(exif, 8, bigEndian); // first directory right after the header
    append<quint16>(exif, 1, bigEndian); // one entry
    // The Orientation tag, 274 in decimal as tiffBytes() writes it.
    append<quint16>(exif, 0x0112, bigEndian);
    append<quint16>(exif, 3, bigEndian); // SHORT
    append<quint32>(exif, 1, bigEndian);
    // A SHORT fills the first half of the four-byte value field in both byte orders, and zeros
    // fill the rest. Orientation 6 in big-endian order is 00 06 00 00; written as one 32-bit
    // number it would be read as 0.
    append<quint16>(exif, quint16(orientation), bigEndian);
    append<quint16>(exif, 0, bigEndian);
    append<quint32>(exif, 0, bigEndian); // no next directory
    return exif;
}

namespace {

// Holds one libjpeg compression and its output memory. The library keeps pointers to errors,
// buffer and size, so the object must stay where it was built.
struct JpegWriter {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;

    JpegWriter()
    {
        // The error handler has to be set before jpeg_create_compress(), which already reports
        // through it.
        info.err = jpeg_std_error(&errors);
        jpeg_create_compress(&info);
        jpeg_mem_dest(&info, &buffer, &size);
    }
    ~JpegWriter()
    {
        // jpeg_mem_dest() allocates the output with malloc and leaves freeing it to the caller.
        jpeg_destroy_compress(&info);
        std::free(buffer);
    }

    // Valid after jpeg_finish_compress(), which flushes the last bytes and sets buffer and size.
    // The result is a copy and outlives the writer.
    QByteArray bytes() const { return QByteArray(reinterpret_cast<const char*>(buffer), qsizetype(size)); }
};

} // namespace

QByteArray jpegBytes(const QImage& image, int quality, QByteArrayView exif)
{
    // Grayscale8 is kept as one component; other formats become RGB888 to match the three
    // components declared below.
    const bool gray = image.format() == QImage::Format_Grayscale8;
    const QImage pixels = gray ? image : image.convertToFormat(QImage::Format_RGB888);
    JpegWriter writer;
    writer.info.image_width = JDIMENSION(pixels.width());
    writer.info.image_height = JDIMENSION(pixels.height());
    writer.info.input_components = gray ? 1 : 3;
    writer.info.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&writer.info);
    jpeg_set_quality(&writer.info, quality, TRUE);
    jpeg_start_compress(&writer.info, TRUE);
    if (!exif.isEmpty()) {
        // The length is explicit because the prefix ends in two zero bytes. libjpeg takes markers
        // after the start of compression and before the first row, so this block cannot move.
        QByteArray payload("Exif\0\0", 6);
        payload.append(exif.toByteArray());
        jpeg_write_marker(&writer.info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(payload.constData()),
                          unsigned(payload.size()));
    }
    // jpeg_write_scanlines() advances next_scanline itself. The cast is there because libjpeg
    // declares its input rows non-const, though it just reads them.
    while (writer.info.next_scanline < writer.info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.constScanLine(int(writer.info.next_scanline)));
        jpeg_write_scanlines(&writer.info, &row, 1);
    }
    jpeg_finish_compress(&writer.info);
    return writer.bytes();
}

QByteArray cmykJpegBytes(int width, int height, std::array<unsigned char, 4> invertedInks)
{
    JpegWriter writer;
    writer.info.image_width = JDIMENSION(width);
    writer.info.image_height = JDIMENSION(height);
    writer.info.input_components = 4;
    // With CMYK input, jpeg_set_defaults() keeps the file in CMYK and adds the Adobe marker. The
    // samples are stored as given; nothing here inverts them.
    writer.info.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&writer.info);
    jpeg_set_quality(&writer.info, 95, TRUE);
    jpeg_start_compress(&writer.info, TRUE);
    // The same line serves for every row, so the picture has a single colour.
    std::vector<unsigned char> line(size_t(width) * 4);
    for (int x = 0; x < width; ++x)
        std::memcpy(line.data() + size_t(x) * 4, invertedInks.data(), 4);
    while (writer.info.next_scanline < writer.info.image_height) {
        JSAMPROW row = line.data();
        jpeg_write_scanlines(&writer.info, &row, 1);
    }
    jpeg_finish_compress(&writer.info);
    return writer.bytes();
}

QByteArray codedJpegBytes(const QImage& image, JpegCoding coding, int quality)
{
    const QImage pixels = image.convertToFormat(QImage::Format_RGB888);
    JpegWriter writer;
    writer.info.image_width = JDIMENSION(pixels.width());
    writer.info.image_height = JDIMENSION(pixels.height());
    writer.info.input_components = 3;
    writer.info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&writer.info);
    jpeg_set_quality(&writer.info, quality, TRUE);
    // Sequential scans of one component each: Ss 0, Se 63, no successive approximation.
    jpeg_scan_info componentScans[3] = {};
    // The choice comes after jpeg_set_defaults(), which would reset these fields, and before
    // jpeg_start_compress(), which acts on them.
    switch (coding) {
    case JpegCoding::huffman:
        break;
    case JpegCoding::componentScans:
        for (int c = 0; c < 3; ++c) {
            componentScans[c].comps_in_scan = 1;
            componentScans[c].component_index[0] = c;
            componentScans[c].Se = 63;
        }
        // The library keeps the pointer and not a copy, so the array is declared outside the
        // switch and lives until compression has finished.
        writer.info.scan_info = componentScans;
        writer.info.num_scans = 3;
        break;
    case JpegCoding::progressive:
        jpeg_simple_progression(&writer.info);
        break;
    case JpegCoding::arithmetic:
        // Needs a libjpeg built with arithmetic encoding.
        writer.info.arith_code = TRUE;
        break;
    }
    jpeg_start_compress(&writer.info, TRUE);
    while (writer.info.next_scanline < writer.info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.constScanLine(int(writer.info.next_scanline)));
        jpeg_write_scanlines(&writer.info, &row, 1);
    }
    jpeg_finish_compress(&writer.info);
    return writer.bytes();
}

QByteArray tiffBytes(const std::vector<TiffPage>& pages)
{
    // "II" announces little-endian order and '*' is the number 42. The length is explicit because
    // of the zero byte, and the 8 that follows points to the first directory, right behind this
    // header.
    QByteArray tiff("II*\0", 4);
    append<quint32>(tiff, 8, false);
    for (size_t index = 0; index < pages.size(); ++index) {
        const TiffPage& page = pages[index];
        // The value field holds the number itself when it fits in four bytes, otherwise its offset
        // in the file.
        struct Entry {
            quint16 tag;
            quint16 type; // 3 SHORT, 4 LONG
            quint32 count;
            quint32 value;
        };
        std::vector<Entry> entries;
        // Two 16-bit sample depths fit into the value field; from three samples on, they go behind
        // the directory.
        const bool bitsInline = page.samplesPerPixel <= 2;
        // TIFF wants the entries in ascending tag order, so a new tag must be added at its place
        // in this sequence.
        entries.push_back({256, 4, 1, page.width});
        entries.push_back({257, 4, 1, page.height});
        entries.push_back({258, 3, page.samplesPerPixel, bitsInline ? 8u : 0u});
        entries.push_back({259, 3, 1, 1});
        entries.push_back({262, 3, 1, page.samplesPerPixel >= 3 ? 2u : 1u});
        // The strip's offset is filled in below, since it depends on how many entries there are.
        entries.push_back({273, 4, 1, 0});
        if (page.orientation != 0)
            entries.push_back({274, 3, 1, quint32(page.orientation)});
        entries.push_back({277, 3, 1, page.samplesPerPixel});
        // As many rows per strip as the page has, so one strip holds all the pixels.
        entries.push_back({278, 4, 1, page.height});
        entries.push_back({279, 4, 1, quint32(page.pixels.size())});
        entries.push_back({284, 3, 1, 1});
        if (page.samplesPerPixel == 4)
            entries.push_back({338, 3, 1, 2}); // unassociated alpha

        // Lays out the page as directory, sample depths if not inline, then pixels. A first page
        // with three samples and no orientation has 10 entries: the directory starts at 8 and
        // takes 2 + 120 + 4 = 126 bytes, the depths are at 134 and the pixels at 140.
        const quint32 directoryStart = quint32(tiff.size());
        const quint32 directorySize = 2 + 12 * quint32(entries.size()) + 4;
        const quint32 bitsAt = directoryStart + directorySize;
        const quint32 pixelsAt = bitsAt + (bitsInline ? 0 : 2u * page.samplesPerPixel);
        for (Entry& entry : entries) {
            if (entry.tag == 258 && !bitsInline)
                entry.value = bitsAt;
            if (entry.tag == 273)
                entry.value = pixelsAt;
        }
        append<quint16>(tiff, quint16(entries.size()), false);
        for (const Entry& entry : entries) {
            append<quint16>(tiff, entry.tag, false);
            append<quint16>(tiff, entry.type, false);
            append<quint32>(tiff, entry.count, false);
            // Inline SHORTs take the first half of the field. The second half is zero, except with
            // two samples, where it holds the second depth of 8.
            if (entry.type == 3 && (entry.tag != 258 || bitsInline)) {
                append<quint16>(tiff, quint16(entry.value), false);
                append<quint16>(tiff, entry.tag == 258 && entry.count == 2 ? 8 : 0, false);
            } else {
                append<quint32>(tiff, entry.value, false);
            }
        }
        const bool last = index + 1 == pages.size();
        // The next directory follows the pixels directly: 36 bytes of them at 140 put it at 176.
        // Zero ends the chain.
        const quint32 nextDirectory = last ? 0 : pixelsAt + quint32(page.pixels.size());
        append<quint32>(tiff, nextDirectory, false);
        if (!bitsInline)
            for (int s = 0; s < page.samplesPerPixel; ++s)
                append<quint16>(tiff, 8, false);
        tiff.append(page.pixels);
        // Directories start on a word boundary.
        if (!last && tiff.size() % 2 != 0)
            throw std::logic_error("TIFF fixture pages must have an even number of pixel bytes");
    }
    return tiff;
}

QByteArray tiffPixels(const QImage& image)
{
    // Leaves out QImage's line padding, as the strip has its rows back to back.
    const int bytesPerPixel = image.depth() / 8;
    QByteArray pixels;
    for (int y = 0; y < image.height(); ++y)
        pixels.append(reinterpret_cast<const char*>(image.constScanLine(y)), image.width() * bytesPerPixel);
    return pixels;
}

bool canWriteHeic()
{
    // Whether an HEVC encoder exists depends on the libheif installation. Ask here first, because
    // the HEIC functions below throw without one.
    heif_init(nullptr);
    return heif_have_encoder_for_format(heif_compression_HEVC) != 0;
}

namespace {

// Receives the finished file from heif_context_write(). It appends, so output that comes in
// several calls still ends up whole; userdata is the QByteArray passed there.
heif_error writeToByteArray(heif_context*, const void* data, size_t size, void* userdata)
{
    static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data), qsizetype(size));
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

void check(heif_error error)
{
    // The exception copies the message, so it does not depend on the libheif objects staying
    // alive.
    if (error.code != heif_error_Ok)
        throw std::runtime_error(error.message);
}

} // namespace

QByteArray heicBytes(const std::vector<QImage>& images, int orientation)
{
    heif_init(nullptr);
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    check(heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder));
    heif_encoder_set_lossy_quality(encoder, 90);
    for (size_t index = 0; index < images.size(); ++index) {
        const QImage pixels = images[index].convertToFormat(QImage::Format_RGB888);
        heif_image* image = nullptr;
        check(heif_image_create(pixels.width(), pixels.height(), heif_colorspace_RGB,
                                heif_chroma_interleaved_RGB, &image));
        check(heif_image_add_plane(image, heif_channel_interleaved, pixels.width(), pixels.height(), 8));
        int stride = 0;
        uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        // Row by row, because the stride libheif chooses may be larger than width * 3.
        for (int y = 0; y < pixels.height(); ++y)
            std::memcpy(plane + size_t(y) * size_t(stride), pixels.constScanLine(y),
                        size_t(pixels.width()) * 3);
        heif_encoding_options* options = heif_encoding_options_alloc();
        // The orientation applies to the first image; later ones keep the default. The numbers 1
        // to 8 mean the same as in EXIF.
        if (index == 0)
            options->image_orientation = static_cast<heif_orientation>(orientation);
        check(heif_context_encode_image(context, image, encoder, options, nullptr));
        heif_encoding_options_free(options);
        heif_image_release(image);
    }
    heif_encoder_release(encoder);
    QByteArray bytes;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = writeToByteArray;
    // Writing comes after all images are encoded, since the context gathers them into one file.
    check(heif_context_write(context, &writer, &bytes));
    heif_context_free(context);
    return bytes;
}

QByteArray heic10BitBytes(int width, int height, std::array<quint16, 3> samples)
{
    heif_init(nullptr);
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    check(heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder));
    heif_encoder_set_lossy_quality(encoder, 90);
    heif_image* image = nullptr;
    // This layout has two little-endian bytes per channel, hence six per pixel below: pixel 2 of a
    // row starts at byte 12. Samples range from 0 to 1023, and 1023 is stored as FF 03.
    check(heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RRGGBB_LE, &image));
    check(heif_image_add_plane(image, heif_channel_interleaved, width, height, 10));
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* pixel = plane + size_t(y) * size_t(stride) + size_t(x) * 6;
            for (int c = 0; c < 3; ++c)
                qToLittleEndian(samples[size_t(c)], pixel + 2 * c);
        }
    }
    check(heif_context_encode_image(context, image, encoder, nullptr, nullptr));
    heif_image_release(image);
    heif_encoder_release(encoder);
    QByteArray bytes;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = writeToByteArray;
    check(heif_context_write(context, &writer, &bytes));
    heif_context_free(context);
    return bytes;
}

// Red depends on x alone and green on y alone, so a shifted, mirrored or swapped pixel shows.
// qRgb() keeps the low eight bits, so x = 7 gives 276, stored as 20; as the factors 37 and 53 are
// odd, values do not repeat within 256 columns or rows.
QImage distinctPixels(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(17 + 37 * x, 29 + 53 * y, (11 * x + 19 * y + 5) % 256));
    return image;
}

QByteArray pngOf(const QImage& image, QByteArrayView chunksBeforeData)
{
    // The PNG colour types: 2 is RGB, 0 grey and 6 RGB with alpha. Nothing is converted, so an
    // image in neither of the two formats tested below must be RGB888.
    int colorType = 2;
    if (image.format() == QImage::Format_Grayscale8)
        colorType = 0;
    else if (image.format() == QImage::Format_RGBA8888)
        colorType = 6;
    return pngBytes(quint32(image.width()), quint32(image.height()), 8, colorType, pngRawLines(image),
                    chunksBeforeData);
}

QByteArray textPng(const QStringList& lines)
{
    // The height grows with the text: three lines give 260 pixels, with baselines at 70, 130 and
    // 190. Drawing text with Qt needs a running QGuiApplication.
    QImage image(900, 80 + 60 * int(lines.size()), QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::black);
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 26));
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(40, 70 + 60 * i, lines[i]);
    // Finishes the drawing before the pixels are read.
    painter.end();
    return pngOf(image);
}

// Red and green above, blue and white below. Four different corners on an oblong image make each
// rotation or mirroring recognisable.
QImage quadrants(QImage::Format format)
{
    QImage image(48, 32, QImage::Format_RGB888);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x)
            image.setPixel(x, y,
                           y < 16 ? (x < 24 ? qRgb(255, 0, 0) : qRgb(0, 255, 0))
                                  : (x < 24 ? qRgb(0, 0, 255) : qRgb(255, 255, 255)));
    return image.convertToFormat(format);
}

std::array<QRgb, 4> quadrantColours(const QImage& image)
{
    // Samples the middle of each quarter, away from the borders where lossy coding mixes colours:
    // (12, 8), (36, 8), (12, 24) and (36, 24) for 48 by 32. The order is top left, top right,
    // bottom left, bottom right, at whatever size the image has.
    const int w = image.width();
    const int h = image.height();
    return {image.pixel(w / 4, h / 4), image.pixel(3 * w / 4, h / 4), image.pixel(w / 4, 3 * h / 4),
            image.pixel(3 * w / 4, 3 * h / 4)};
}

void expectSamePixels(const QImage& actual, const QImage& expected, const std::string& label,
                      QImage::Format format, int tolerance)
{
    // A size mismatch ends this function but not the calling test.
    ASSERT_EQ(actual.size(), expected.size()) << label;
    const QImage a = actual.convertToFormat(format);
    const QImage e = expected.convertToFormat(format);
    // The tolerance counts 8-bit steps while the comparison uses 16-bit channels. 255 * 257 is
    // 65535, so a tolerance of 2 allows a difference of 514.
    const int limit = tolerance * 257;
    int reported = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgba64 pa = a.pixelColor(x, y).rgba64();
            const QRgba64 pe = e.pixelColor(x, y).rgba64();
            const bool same = std::abs(int(pa.red()) - int(pe.red())) <= limit &&
                              std::abs(int(pa.green()) - int(pe.green())) <= limit &&
                              std::abs(int(pa.blue()) - int(pe.blue())) <= limit &&
                              std::abs(int(pa.alpha()) - int(pe.alpha())) <= limit;
            // Reports the first five differing pixels, so that a wholly wrong image does not flood
            // the output. The values are printed with 8 bits per channel, so a finer difference
            // can show two equal numbers.
            if (!same && reported++ < 5)
                ADD_FAILURE() << label << ": pixel (" << x << ", " << y << ") is " << std::hex
                              << pa.toArgb32() << ", expected " << pe.toArgb32();
        }
    }
}

// Compares red, green and blue and ignores alpha.
bool closeTo(QRgb actual, QRgb expected, int tolerance)
{
    return std::abs(qRed(actual) - qRed(expected)) <= tolerance &&
           std::abs(qGreen(actual) - qGreen(expected)) <= tolerance &&
           std::abs(qBlue(actual) - qBlue(expected)) <= tolerance;
}

namespace {

#if defined(__SANITIZE_ADDRESS__)
std::atomic<bool> watchingAllocations{false};
std::atomic<size_t> largestAllocation{0};

// Called within allocations on whichever thread makes them, so it must not allocate itself and the
// shared values are atomic.
void onMalloc(const volatile void*, size_t size)
{
    if (!watchingAllocations.load(std::memory_order_relaxed))
        return;
    size_t previous = largestAllocation.load(std::memory_order_relaxed);
    // Raises the maximum without a lock. A failed exchange loads the current value into previous,
    // so the loop stops once another thread has stored a size at least as large.
    while (size > previous && !largestAllocation.compare_exchange_weak(previous, size)) {
    }
}

// Does nothing, but the runtime installs the two hooks as a pair.
void onFree(const volatile void*) {}
#endif

} // namespace

std::optional<size_t> largestAllocationDuring(const std::function<void()>& work)
{
#if defined(__SANITIZE_ADDRESS__)
    // A static, so the hooks are installed once per process, however often this is called. They
    // stay in place afterwards, and the flag decides whether they record.
    static const int installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
    (void)installed;
    // Cleared before watching starts, so an earlier measurement cannot leak in. The result is the
    // largest single request and not a sum: 10 and 30 bytes give 30.
    largestAllocation = 0;
    watchingAllocations = true;
    work();
    watchingAllocations = false;
    return largestAllocation.load();
#else
    // Without the sanitizer the work still runs, and the empty result tells "not measured" apart
    // from a size of 0.
    work();
    return std::nullopt;
#endif
}

} // namespace tessary::test::images
