/*
 * Makes image files in memory that are damaged or claim too much, by patching JPEGs that an
 * encoder produced and by assembling PNG and TIFF files field by field. The JPEG helpers that
 * patch or cut find their place through a walk over the marker segments and return a new array, so
 * they can be chained. The PNG and TIFF builders write the header they are given without comparing
 * it with the data, which lets a small file claim a huge picture. craftedFiles draws on these
 * helpers for its list of labelled cases.
 */
#include "support/CraftedImages.h"

#include "support/ImageFixtures.h"

#include <QImage>
#include <QtEndian>

#include <algorithm>

namespace tessary::test::images {

// Steps a linear congruential generator modulo 2^32 once for each byte and takes the top eight
// bits, since the low bits of such a generator repeat after short periods.
QImage noise(int width, int height, quint32 seed)
{
    QImage image(width, height, QImage::Format_RGB888);
    quint32 state = seed;
    for (int y = 0; y < height; ++y) {
        // QImage aligns rows to four bytes, so each is fetched on its own: at width 3 the loop
        // fills 9 bytes of a 12-byte row and leaves the padding alone.
        uchar* line = image.scanLine(y);
        for (int i = 0; i < width * 3; ++i) {
            state = state * 1664525u + 1013904223u;
            line[i] = uchar(state >> 24);
        }
    }
    return image;
}

// ---- JPEG surgery

namespace {

// Where each marker segment of a JPEG starts, up to the first scan's data.
struct JpegLayout {
    // Both offsets point at the marker's 0xff byte and stay -1 when the walk does not meet that
    // marker.
    qsizetype frame = -1;     // SOFn
    qsizetype firstScan = -1; // SOS
};

// Hops from segment to segment, starting behind the two-byte start marker, and ends at the first
// scan, at a byte that is not 0xff, or when fewer than four bytes are left to read.
JpegLayout jpegLayout(const QByteArray& jpeg)
{
    JpegLayout layout;
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xff) {
        const uchar marker = uchar(jpeg[at + 1]);
        // 0xc4, 0xc8 and 0xcc lie within the SOF range but are not frame headers: they stand for
        // Huffman tables, a reserved code and arithmetic conditioning.
        if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc)
            layout.frame = at;
        // Coded data follows the scan header without a length of its own, so the walk cannot hop
        // any further.
        if (marker == 0xda) {
            layout.firstScan = at;
            break;
        }
        // The length counts its own two bytes but not the marker's, hence the extra 2: a
        // three-component frame header of length 17 takes 19 bytes.
        at += 2 + qFromBigEndian<quint16>(jpeg.constData() + at + 2);
    }
    return layout;
}

} // namespace

// The same coded data under a frame header that claims another size.
QByteArray claimingSize(QByteArray jpeg, quint16 width, quint16 height)
{
    const qsizetype frame = jpegLayout(jpeg).frame;
    // Without a frame header there is nothing to patch, and the caller gets an empty array.
    if (frame < 0)
        return {};
    // Marker, length and precision take the first five bytes, and height comes before width. For
    // 20,000 × 5,000 the bytes 13 88 go to frame + 5 and 4e 20 to frame + 7.
    qToBigEndian(height, jpeg.data() + frame + 5);
    qToBigEndian(width, jpeg.data() + frame + 7);
    return jpeg;
}

// The file cut `fraction` of the way into its coded data and closed with an end-of-image marker,
// as a writer that stopped early and tidied up would leave it.
QByteArray cutAndClosed(const QByteArray& jpeg, double fraction)
{
    // Expects a JPEG that has a scan and ends with its two-byte end marker, which the - 2 below
    // leaves out of the measure.
    const qsizetype scan = jpegLayout(jpeg).firstScan;
    // With 1,002 bytes, the scan at 600 and a fraction of 0.5, the cut falls at 600 + 400 × 0.5 =
    // 800. Later scans and the tables between them count as coded data too.
    qsizetype cut = scan + qsizetype(double(jpeg.size() - 2 - scan) * fraction);
    // Not between a 0xff and the byte it escapes.
    while (uchar(jpeg[cut - 1]) == 0xff)
        --cut;
    return jpeg.left(cut) + QByteArray("\xff\xd9", 2);
}

// Counts the SOS byte pair anywhere in the file. Coded data cannot contain it, as a 0xff there is
// followed by a stuffed zero or a restart marker, but a segment's payload that held the pair would
// be counted.
int scanCount(const QByteArray& jpeg)
{
    return int(jpeg.count(QByteArray("\xff\xda", 2)));
}

// The file cut right before its `scan`-th scan (counting from 0) and closed there.
QByteArray closedBeforeScan(const QByteArray& jpeg, int scan)
{
    qsizetype at = jpegLayout(jpeg).firstScan;
    // The search resumes behind the marker just found. The test for at >= 0 ends it when the scans
    // run out; otherwise -1 + 2 would restart it at byte 1 and find the first scan again.
    for (int i = 0; i < scan && at >= 0; ++i)
        at = jpeg.indexOf(QByteArray("\xff\xda", 2), at + 2);
    if (at < 0)
        return {};
    // Tables written ahead of the removed scan stay in the file, as the cut is at the SOS marker
    // itself. With scan 0 only the headers remain.
    return jpeg.left(at) + QByteArray("\xff\xd9", 2);
}

// The file with comment segments after its start marker, `bytes` long in all.
QByteArray paddedWithComments(const QByteArray& jpeg, qsizetype bytes)
{
    QByteArray padding;
    while (jpeg.size() + padding.size() < bytes) {
        // The cap keeps length + 2 within the 16-bit length field, whose limit is 65,535, so
        // larger paddings are spread over several segments.
        const qsizetype length = std::min<qsizetype>(65'000, bytes - jpeg.size() - padding.size());
        padding.append("\xff\xfe", 2);
        char be[2];
        qToBigEndian(quint16(length + 2), be);
        padding.append(be, 2);
        padding.append(QByteArray(length, 'c'));
    }
    return jpeg.left(2) + padding + jpeg.mid(2);
}

// ---- PNG surgery

namespace {

// A PNG with the given header fields and raw lines, each led by its filter byte.
QByteArray pngFile(quint32 width, quint32 height, int bitDepth, int colorType, bool interlaced,
                   const QByteArray& rawLines)
{
    // IHDR is 13 bytes: two big-endian 32-bit sizes and five single bytes, in this fixed order.
    QByteArray header;
    for (quint32 v : {width, height}) {
        char be[4];
        qToBigEndian(v, be);
        header.append(be, 4);
    }
    header.append(char(bitDepth));
    header.append(char(colorType));
    header.append(char(0)); // deflate
    header.append(char(0)); // adaptive filtering
    header.append(char(interlaced ? 1 : 0));
    // qCompress puts a four-byte length ahead of the zlib stream; IDAT holds the stream alone, so
    // mid(4) drops it.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
           pngChunk("IDAT", qCompress(rawLines, 9).mid(4)) + pngChunk("IEND", {});
}

} // namespace

// A PNG whose header claims `width` × `height` and whose image data is `rawBytes` zeros, far fewer
// than the claim needs.
QByteArray pngClaiming(quint32 width, quint32 height, int bitDepth, int colorType, bool interlaced,
                       qsizetype rawBytes)
{
    return pngFile(width, height, bitDepth, colorType, interlaced, QByteArray(rawBytes, '\0'));
}

// An interlaced PNG of an 8-bit RGB or RGBA (RGBA8888) image: its pixels in the seven passes of
// Adam7, each line led by filter byte 0.
QByteArray interlacedPng(const QImage& image)
{
    const bool alpha = image.format() == QImage::Format_RGBA8888;
    // Both formats keep their bytes in PNG's sample order, so pixels can be copied raw. Other
    // formats become RGB and lose any alpha.
    const QImage pixels = alpha ? image : image.convertToFormat(QImage::Format_RGB888);
    const int bytesPerPixel = alpha ? 4 : 3;
    // Each pass is first column, first row, column step, row step. In an 8 × 8 image the last one
    // takes rows 1, 3, 5 and 7 in full.
    static constexpr int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                         {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    QByteArray raw;
    for (const auto& [x0, y0, dx, dy] : passes) {
        // An image 4 wide has no pixel in the second pass, which starts at column 4. Filter bytes
        // written for it would shift all later passes. A pass below the last row needs no test, as
        // its row loop does not run.
        if (x0 >= pixels.width())
            continue; // an empty pass has no lines at all
        for (int y = y0; y < pixels.height(); y += dy) {
            raw.append(char(0));
            for (int x = x0; x < pixels.width(); x += dx)
                raw.append(reinterpret_cast<const char*>(pixels.constScanLine(y)) + x * bytesPerPixel,
                           bytesPerPixel);
        }
    }
    return pngFile(quint32(pixels.width()), quint32(pixels.height()), 8, alpha ? 6 : 2, true, raw);
}

// ---- TIFF surgery

namespace {

struct TiffField {
    quint16 tag;
    quint16 type; // 3 SHORT, 4 LONG
    std::vector<quint32> values;
};

// A little-endian TIFF: `data` at byte 8 (so offsets into it start at 8), then one directory with
// `fields`, their longer values after it.
QByteArray tiffWith(std::vector<TiffField> fields, const QByteArray& data)
{
    // Little-endian order puts the low bytes first, so the leading `size` bytes are the value
    // itself as long as it fits: 258 in two bytes is 02 01.
    auto append = [](QByteArray& out, quint32 value, int size) {
        char le[4];
        qToLittleEndian(value, le);
        out.append(le, size);
    };
    QByteArray tiff("II*\0", 4);
    // TIFF wants the directory on an even offset. For 1,001 bytes of data this gives 1,010, and
    // the padding byte below must match it.
    const quint32 directoryAt = 8 + quint32(data.size() + data.size() % 2);
    append(tiff, directoryAt, 4);
    tiff.append(data);
    if (tiff.size() % 2 != 0)
        tiff.append('\0');
    // TIFF requires ascending tags; sorting here lets callers add fields in any order.
    std::ranges::sort(fields, {}, &TiffField::tag);
    QByteArray directory;
    QByteArray outside;
    // The directory is a two-byte count, 12 bytes a field and a four-byte link, so ten fields put
    // the outside values 126 bytes after its start.
    quint32 outsideAt = directoryAt + 2 + 12 * quint32(fields.size()) + 4;
    append(directory, quint32(fields.size()), 2);
    for (const TiffField& field : fields) {
        const int size = field.type == 3 ? 2 : 4;
        append(directory, field.tag, 2);
        append(directory, field.type, 2);
        append(directory, quint32(field.values.size()), 4);
        QByteArray values;
        for (quint32 v : field.values)
            append(values, v, size);
        // Values of up to four bytes sit in the entry itself, and longer ones are replaced by
        // their offset. One SHORT stays inside, while the three bit depths of RGB take six bytes
        // and go outside.
        if (values.size() <= 4) {
            directory.append(values.leftJustified(4, '\0'));
        } else {
            append(directory, outsideAt + quint32(outside.size()), 4);
            outside.append(values);
        }
    }
    // A zero link to the next directory marks this one as the last.
    append(directory, 0, 4);
    return tiff + directory + outside;
}

} // namespace

namespace {

quint32 tiffChunkCount(const TiffLayout& layout)
{
    // Rounds up, since a partial tile or strip at the edge still counts: 10,000 across tiles of
    // 512 gives 20, so 400 tiles for a square.
    const auto across = [](quint32 length, quint32 step) { return (length + step - 1) / step; };
    const quint32 planes = layout.planar ? layout.samples : 1;
    if (layout.tileSize != 0)
        return across(layout.width, layout.tileSize) * across(layout.height, layout.tileSize) * planes;
    return across(layout.height, layout.rowsPerStrip == 0 ? layout.height : layout.rowsPerStrip) * planes;
}

} // namespace

// A TIFF of the given layout whose strips or tiles hold `chunks` in order; a single chunk is
// shared by all of them.
QByteArray tiffOf(const TiffLayout& layout, const std::vector<QByteArray>& chunks)
{
    // listedChunks can only lower the count; a value above what the layout needs has no effect.
    const quint32 count = layout.listedChunks != 0 ? std::min(layout.listedChunks, tiffChunkCount(layout))
                                                   : tiffChunkCount(layout);
    std::vector<quint32> offsets;
    std::vector<quint32> sizes;
    QByteArray data;
    for (quint32 i = 0; i < count; ++i) {
        // With more than one chunk there must be at least `count` of them, as each index picks its
        // own.
        const QByteArray& chunk = chunks[chunks.size() == 1 ? 0 : i];
        // Offsets are taken before the chunk is appended: chunks of 100 and 50 bytes start at 8
        // and 108. A shared chunk is stored once, and every entry points to byte 8.
        offsets.push_back(chunks.size() == 1 ? 8 : 8 + quint32(data.size()));
        sizes.push_back(quint32(chunk.size()));
        if (chunks.size() != 1 || i == 0)
            data.append(chunk);
    }
    std::vector<TiffField> fields = {
        {256, 4, {layout.width}},
        {257, 4, {layout.height}},
        {258, 3, std::vector<quint32>(layout.samples, layout.bits)},
        {259, 3, {layout.compression}},
        {262, 3, {layout.samples == 1 ? 1u : 2u}},
        {277, 3, {layout.samples}},
        {284, 3, {layout.planar ? 2u : 1u}},
    };
    if (layout.samples == 4)
        fields.push_back({338, 3, {2}}); // unassociated alpha
    // Tiles and strips use separate tags, and a file gets just one of the two sets.
    if (layout.tileSize != 0) {
        fields.push_back({322, 4, {layout.tileSize}});
        fields.push_back({323, 4, {layout.tileSize}});
        fields.push_back({324, 4, offsets});
        fields.push_back({325, 4, sizes});
    } else {
        fields.push_back({273, 4, offsets});
        fields.push_back({278, 4, {layout.rowsPerStrip == 0 ? layout.height : layout.rowsPerStrip}});
        fields.push_back({279, 4, sizes});
    }
    return tiffWith(fields, data);
}

// ---- the files

std::vector<Crafted> craftedFiles()
{
    const QByteArray huffman = jpegBytes(noise(64, 48), 50);
    const QByteArray componentScans = codedJpegBytes(noise(64, 48), JpegCoding::componentScans, 50);
    const QByteArray progressive = codedJpegBytes(noise(64, 48), JpegCoding::progressive, 50);
    const QByteArray arithmetic = codedJpegBytes(noise(64, 48), JpegCoding::arithmetic, 50);
    // One uncompressed RGB strip of 10,000 × 10,000 would need 300,000,000 bytes in place of these
    // 1,000.
    const QByteArray ones(1'000, '\x55');
    // Inflates without error to 10,000 bytes, a third of one RGB row at that width, so the
    // shortage shows only against the claimed size.
    const QByteArray deflatedZeros = qCompress(QByteArray(10'000, '\0'), 9).mid(4);

    // The padding size follows from the claim: 20,000 × 5,000 is 2,500 × 625 = 1,562,500 blocks,
    // and a bit for each takes 195,313 bytes, just under 200,000.
    std::vector<Crafted> files = {
        {"JPEG claiming 20,000 × 5,000", claimingSize(huffman, 20'000, 5'000)},
        // Large enough to hold a bit for each block of 20,000 × 5,000 gray, so only its data can
        // show that it is damaged.
        {"JPEG claiming 20,000 × 5,000, padded with comments",
         paddedWithComments(claimingSize(jpegBytes(quadrants(QImage::Format_Grayscale8), 50), 20'000, 5'000),
                            200'000)},
        {"JPEG cut short, closed with EOI", cutAndClosed(huffman, 0.5)},
        {"JPEG claiming 20,000 × 5,000, cut short, closed with EOI",
         claimingSize(cutAndClosed(huffman, 0.5), 20'000, 5'000)},
        {"JPEG of component scans, closed before its last scan",
         closedBeforeScan(componentScans, scanCount(componentScans) - 1)},
        {"JPEG of component scans claiming 20,000 × 5,000", claimingSize(componentScans, 20'000, 5'000)},
        {"progressive JPEG cut short, closed with EOI", cutAndClosed(progressive, 0.5)},
        {"progressive JPEG closed before its last scan",
         closedBeforeScan(progressive, scanCount(progressive) - 1)},
        {"progressive JPEG closed after its first scan", closedBeforeScan(progressive, 1)},
        {"progressive JPEG claiming 20,000 × 5,000", claimingSize(progressive, 20'000, 5'000)},
        {"arithmetic JPEG cut short, closed with EOI", cutAndClosed(arithmetic, 0.5)},
        {"arithmetic JPEG claiming 10,000 × 10,000, cut short, closed with EOI",
         claimingSize(cutAndClosed(arithmetic, 0.1), 10'000, 10'000)},

        {"PNG RGBA claiming 10,000 × 10,000", pngClaiming(10'000, 10'000, 8, 6, false, 1'000'000)},
        {"16-bit PNG RGBA claiming 10,000 × 10,000", pngClaiming(10'000, 10'000, 16, 6, false, 1'000'000)},
        {"interlaced PNG RGBA claiming 10,000 × 10,000", pngClaiming(10'000, 10'000, 8, 6, true, 1'000'000)},
        {"interlaced 1-bit gray PNG claiming 10,000 × 10,000",
         pngClaiming(10'000, 10'000, 1, 0, true, 1'000'000)},

        {"TIFF claiming 10,000 × 10,000 in one strip", tiffOf({.width = 10'000, .height = 10'000}, {ones})},
        {"TIFF claiming 10,000 × 10,000 in strips of 100 rows",
         tiffOf({.width = 10'000, .height = 10'000, .rowsPerStrip = 100}, {ones})},
        {"16-bit TIFF RGBA claiming 10,000 × 10,000 in one strip",
         tiffOf({.width = 10'000, .height = 10'000, .samples = 4, .bits = 16}, {ones})},
        {"1-bit TIFF claiming 10,000 × 10,000 in one strip",
         tiffOf({.width = 10'000, .height = 10'000, .samples = 1, .bits = 1}, {ones})},
        {"deflated TIFF claiming 10,000 × 10,000 in one strip",
         tiffOf({.width = 10'000, .height = 10'000, .compression = 8}, {deflatedZeros})},
        {"deflated TIFF claiming 10,000 × 10,000 in strips of 1,000 rows",
         tiffOf({.width = 10'000, .height = 10'000, .compression = 8, .rowsPerStrip = 1'000},
                {deflatedZeros})},
        {"deflated 1-bit TIFF claiming 10,000 × 10,000 in one strip",
         tiffOf({.width = 10'000, .height = 10'000, .samples = 1, .bits = 1, .compression = 8},
                {deflatedZeros})},
        {"deflated TIFF claiming 10,000 × 10,000 in one plane a sample",
         tiffOf({.width = 10'000, .height = 10'000, .compression = 8, .planar = true}, {deflatedZeros})},
        {"TIFF claiming 10,000 × 10,000 in tiles of 512",
         tiffOf({.width = 10'000, .height = 10'000, .tileSize = 512}, {ones})},
        {"deflated TIFF claiming 10,000 × 10,000 in one tile",
         tiffOf({.width = 10'000, .height = 10'000, .compression = 8, .tileSize = 10'000}, {deflatedZeros})},
        {"deflated TIFF claiming 60,000 × 60,000 in tiles of 64, listing one",
         tiffOf({.width = 60'000, .height = 60'000, .compression = 8, .tileSize = 64, .listedChunks = 1},
                {deflatedZeros})},
    };
    if (canWriteHeic()) {
        const QByteArray heic = heicBytes({noise(64, 48)});
        const QByteArray heic10 = heic10BitBytes(64, 48, {1023, 512, 0});
        // Multiplying first matters in integer arithmetic, as 3 / 4 alone would be 0; 1,001 bytes
        // are cut to 750.
        files.push_back({"HEIC cut short", heic.left(heic.size() * 3 / 4)});
        files.push_back({"10-bit HEIC cut short", heic10.left(heic10.size() * 3 / 4)});
    }
    return files;
}

} // namespace tessary::test::images
