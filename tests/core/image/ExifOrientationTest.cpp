/*
 * Checks that decoding applies an image's orientation, so the caller receives the picture upright.
 * The tests build files in memory, most with an orientation block, decode them and compare the
 * result with a hand-written table. Lossy JPEG and HEIC results are compared by quadrant colour
 * within a tolerance, PNG and TIFF results pixel by pixel. Orientation data that makes no sense
 * must leave the picture as stored rather than make decoding fail.
 */
#include "core/image/ImageCodec.h"

#include "support/ImageFixtures.h"

#include <QImage>
#include <QtEndian>

#include <gtest/gtest.h>

#include <string>

namespace tessary {
namespace {

using namespace test::images;

TEST(ImageCodecOrientation, JpegExifOrientationTurnsTheImageUpright)
{
    const std::array<QRgb, 4> stored = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255),
                                        qRgb(255, 255, 255)};
    const QRgb red = stored[0], green = stored[1], blue = stored[2], white = stored[3];
    const struct {
        int orientation;
        bool bigEndian;
        QSize size;
        // Colours in reading order: top left, top right, bottom left, bottom right. Under
        // orientation 6 the stored bottom-left blue comes to the top left and the stored top-left
        // red to the top right, hence blue, red, white, green.
        std::array<QRgb, 4> seen;
    } cases[] = {
        {1, false, {48, 32}, {red, green, blue, white}},
        {6, false, {32, 48}, {blue, red, white, green}}, // a quarter turn clockwise
        {6, true, {32, 48}, {blue, red, white, green}},
        {8, true, {32, 48}, {green, white, red, blue}}, // a quarter turn counter-clockwise
        {3, false, {48, 32}, {white, blue, green, red}},
    };
    for (const auto& c : cases) {
        const QByteArray jpeg = jpegBytes(quadrants(), 95, exifWithOrientation(c.orientation, c.bigEndian));
        QImage decoded;
        // A throw ends the test here, so the checks below are not run on a null image.
        ASSERT_NO_THROW(decoded = ImageCodec::decode(jpeg)) << c.orientation;
        EXPECT_EQ(decoded.size(), c.size) << "orientation " << c.orientation;
        const auto found = quadrantColours(decoded);
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(closeTo(found[size_t(i)], c.seen[size_t(i)], 24))
                << "orientation " << c.orientation << (c.bigEndian ? " MM" : " II") << " quadrant " << i;
    }
}

// Stored 3 × 2 as  A B C / D E F ; each orientation shows it as below (rows top to bottom).
TEST(ImageCodecOrientation, EveryOrientationPlacesEveryPixel)
{
    const struct {
        int orientation;
        int width;
        // Every `width` letters make one shown row: for orientation 6, "DAEBFC" with width 2 reads
        // DA / EB / FC.
        const char* rows; // letters of the stored pixels, row by row
    } orientations[] = {
        {1, 3, "ABCDEF"}, {2, 3, "CBAFED"}, {3, 3, "FEDCBA"}, {4, 3, "DEFABC"},
        {5, 2, "ADBECF"}, {6, 2, "DAEBFC"}, {7, 2, "FCEBDA"}, {8, 2, "CFBEAD"},
    };

    const QImage stored = distinctPixels(3, 2);
    const QImage storedGray = stored.convertToFormat(QImage::Format_Grayscale8);
    QImage storedWide(3, 2, QImage::Format_RGBX64);
    QByteArray wideLines;
    for (int y = 0; y < 2; ++y) {
        // A PNG line begins with its filter type; 0 means the samples follow unfiltered.
        wideLines.append(char(0));
        for (int x = 0; x < 3; ++x) {
            // Red and blue differ between the two rows in their low bytes alone, 1000 against 1001
            // and 1 against 8, so a path that drops to 8 bits cannot pass.
            const quint16 samples[3] = {quint16(1000 * (x + 1) + y), quint16(40000 + 3 * x),
                                        quint16(7 * y + 1)};
            storedWide.setPixelColor(x, y,
                                     QColor(QRgba64::fromRgba64(samples[0], samples[1], samples[2], 0xffff)));
            for (quint16 sample : samples) {
                char be[2];
                // PNG stores 16-bit samples with the high byte first, whatever the machine's own
                // order.
                qToBigEndian(sample, be);
                wideLines.append(be, 2);
            }
        }
    }

    for (const auto& o : orientations) {
        // Even orientations are written big-endian and odd ones little-endian, so both byte orders
        // go through the PNG path.
        const QByteArray exif = pngChunk("eXIf", exifWithOrientation(o.orientation, o.orientation % 2 == 0));
        const struct {
            std::string label;
            QByteArray bytes;
            const QImage* source;
        } files[] = {
            {"TIFF RGB", tiffBytes({{3, 2, 3, tiffPixels(stored), o.orientation}}), &stored},
            {"TIFF gray", tiffBytes({{3, 2, 1, tiffPixels(storedGray), o.orientation}}), &storedGray},
            {"PNG RGB", pngOf(stored, exif), &stored},
            {"PNG gray", pngOf(storedGray, exif), &storedGray},
            {"PNG 16-bit", pngBytes(3, 2, 16, 2, wideLines, exif), &storedWide},
        };
        for (const auto& f : files) {
            const std::string label = f.label + " orientation " + std::to_string(o.orientation);
            QImage expected(o.width, 6 / o.width, f.source->format());
            for (int i = 0; i < 6; ++i) {
                // A letter's distance from 'A' is its index in the stored 3 × 2 image. For
                // orientation 6, i = 2 is 'E', index 4: stored column 1, row 1 goes to column 0,
                // row 1 of the expected image.
                const int letter = o.rows[i] - 'A';
                expected.setPixelColor(i % o.width, i / o.width,
                                       f.source->pixelColor(letter % 3, letter / 3));
            }
            QImage decoded;
            ASSERT_NO_THROW(decoded = ImageCodec::decode(f.bytes)) << label;
            expectSamePixels(decoded, expected, label);
        }
    }
}

TEST(ImageCodecOrientation, UnusableOrientationEntriesLeaveTheImageAsStored)
{
    // The edits below rely on the TIFF layout of a little-endian block: directory offset at byte
    // 4, entry count at 8, then the first entry with its tag at 10 and type at 12. The low byte
    // comes first, so changing one byte is enough.
    QByteArray shortDirectory = exifWithOrientation(6, false);
    shortDirectory[8] = char(40); // claims 40 entries, holds one, which is not the orientation
    shortDirectory[10] = char(0x10);
    QByteArray farDirectory = exifWithOrientation(6, false);
    farDirectory[4] = char(0xf0); // first directory far beyond the block
    QByteArray textType = exifWithOrientation(6, false);
    textType[12] = char(2); // ASCII, not an integer
    const struct {
        std::string label;
        QByteArray exif;
    } cases[] = {
        {"orientation 0", exifWithOrientation(0, false)},
        {"orientation 9", exifWithOrientation(9, true)},
        {"directory running past the block", shortDirectory},
        {"directory outside the block", farDirectory},
        {"orientation stored as text", textType},
        {"block cut short", exifWithOrientation(6, false).left(15)},
    };
    const QImage stored = distinctPixels(3, 2);
    for (const auto& c : cases) {
        QImage decoded;
        // Bad metadata must not cost the user the picture: a throw is a failure here, just as a
        // turned image is.
        ASSERT_NO_THROW(decoded = ImageCodec::decode(pngOf(stored, pngChunk("eXIf", c.exif)))) << c.label;
        expectSamePixels(decoded, stored, c.label);
    }
}

TEST(ImageCodecOrientation, HeicRotationIsApplied)
{
    if (!canWriteHeic())
        GTEST_SKIP() << "libheif has no HEVC encoder here";
    const QImage decoded = ImageCodec::decode(heicBytes({quadrants()}, 6));
    ASSERT_EQ(decoded.size(), QSize(32, 48));
    const auto found = quadrantColours(decoded);
    // The same arrangement as JPEG orientation 6: blue, red, white, green. The size check above
    // has already shown that width and height were exchanged.
    const std::array<QRgb, 4> seen = {qRgb(0, 0, 255), qRgb(255, 0, 0), qRgb(255, 255, 255), qRgb(0, 255, 0)};
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(closeTo(found[size_t(i)], seen[size_t(i)], 24)) << "quadrant " << i;
}

} // namespace
} // namespace tessary
