#include "core/image/ImageCodec.h"

#include "core/image/ImageCodecError.h"
#include "support/CraftedImages.h"
#include "support/ImageFixtures.h"

#include <QImage>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

// Files as a fuzzer leaves them: a few hundred bytes to a few kilobytes that claim a large image,
// or a complete-looking file whose data stops early. Each must be refused, and refusing it must
// cost about what the file holds, not what its header claims.
namespace tessary {
namespace {

using namespace test::images;

// Decodes file, which must be refused: answers the refusal's code and the largest allocation made meanwhile
// (known only in sanitizer builds).
struct Refusal {
    std::optional<ImageCodecError::Code> error;
    std::optional<size_t> largestAllocation;
};
Refusal refusalOf(const QByteArray& file)
{
    Refusal refusal;
    refusal.largestAllocation = largestAllocationDuring([&] {
        try {
            ImageCodec::decode(file);
        } catch (const ImageCodecError& e) {
            refusal.error = e.code();
        }
    });
    return refusal;
}

TEST(CraftedImages, AreRefusedAtTheCostOfWhatTheyHold)
{
    EXPECT_TRUE(canWriteHeic()) << "libheif has no HEVC encoder here; crafted HEIC files are untested";
    for (const Crafted& file : craftedFiles()) {
        ASSERT_FALSE(file.bytes.isEmpty()) << file.label;
        // The time each refusal takes is the ingest benchmark's figure, beside its floor; here, under any
        // load, only what the refusal allocates is judged.
        const Refusal refusal = refusalOf(file.bytes);
        EXPECT_EQ(refusal.error, std::optional(ImageCodecError::Code::invalidImage))
            << file.label << " was decoded";
        if (refusal.largestAllocation.has_value()) {
            EXPECT_LT(*refusal.largestAllocation, size_t(64) << 20) << file.label;
        }
    }
}

// Every strip of this TIFF points at the same small JPEG of 50,000 × 40, a complete one: each would
// decode, so only the header can tell that the file is far too small for what it claims. It is refused
// like the other over-claiming files, before any strip is read.
TEST(CraftedImages, TiffWhoseStripsShareTheirDataIsRefusedFromItsHeader)
{
    QImage strip(50'000, 40, QImage::Format_Grayscale8);
    strip.fill(128);
    const QByteArray file =
        tiffOf({.width = 50'000, .height = 2'000, .samples = 1, .compression = 7, .rowsPerStrip = 40},
               {jpegBytes(strip, 50)});
    ASSERT_LT(file.size(), 100'000);

    const Refusal refusal = refusalOf(file);
    EXPECT_EQ(refusal.error, std::optional(ImageCodecError::Code::invalidImage));
    // One strip's pixels alone would take 2 MB.
    ASSERT_TRUE(refusal.largestAllocation.has_value()) << "allocations are only seen in sanitizer builds";
    EXPECT_LT(*refusal.largestAllocation, size_t(1) << 20);
}

// A size beyond the caps is refused from the file's first directory, before libtiff sets up a table entry
// for each strip or tile the size makes (880,000 of them for tiles of 64), let alone decodes one.
TEST(CraftedImages, TiffBeyondTheCapsIsRefusedBeforeItsTablesAreBuilt)
{
    const QByteArray deflatedZeros = qCompress(QByteArray(10'000, '\0'), 9).mid(4);
    const std::vector<std::pair<std::string, QByteArray>> files = {
        {"60,000 × 60,000 in deflated tiles of 64, listing one",
         tiffOf({.width = 60'000, .height = 60'000, .compression = 8, .tileSize = 64, .listedChunks = 1},
                {deflatedZeros})},
        {"60,000 × 60,000 in deflated strips of one row, listing one",
         tiffOf({.width = 60'000, .height = 60'000, .compression = 8, .rowsPerStrip = 1, .listedChunks = 1},
                {deflatedZeros})},
        {"50,001 × 16 in tiles of 16",
         tiffOf({.width = 50'001, .height = 16, .tileSize = 16}, {deflatedZeros})},
        {"16 × 50,001 in strips of one row, listing one",
         tiffOf({.width = 16, .height = 50'001, .rowsPerStrip = 1, .listedChunks = 1}, {deflatedZeros})},
    };
    for (const auto& [label, file] : files) {
        SCOPED_TRACE(label);
        ASSERT_LT(file.size(), 100'000);
        const Refusal refusal = refusalOf(file);
        EXPECT_EQ(refusal.error, std::optional(ImageCodecError::Code::invalidImage));
        ASSERT_TRUE(refusal.largestAllocation.has_value()) << "allocations are only seen in sanitizer builds";
        EXPECT_LT(*refusal.largestAllocation, size_t(64) << 10);
    }
}

// The same layouts, complete, so the checks above refuse only what is missing.
TEST(CraftedImages, CompleteFilesOfTheSameLayoutsDecode)
{
    const QImage rgb = distinctPixels(20, 10);
    // Strips and tiles of `rgb`'s rows, one byte a sample; tiles padded with zeros.
    const auto strips = [&](int rows, bool planar) {
        std::vector<QByteArray> chunks;
        for (int plane = 0; plane < (planar ? 3 : 1); ++plane) {
            for (int top = 0; top < rgb.height(); top += rows) {
                QByteArray chunk;
                for (int y = top; y < std::min(top + rows, rgb.height()); ++y)
                    for (int x = 0; x < rgb.width(); ++x)
                        for (int c = 0; c < 3; ++c)
                            if (!planar || c == plane)
                                chunk.append(char(rgb.constScanLine(y)[x * 3 + c]));
                chunks.push_back(chunk);
            }
        }
        return chunks;
    };
    const auto tiles = [&](int size, bool planar) {
        std::vector<QByteArray> chunks;
        for (int plane = 0; plane < (planar ? 3 : 1); ++plane) {
            for (int top = 0; top < rgb.height(); top += size) {
                for (int left = 0; left < rgb.width(); left += size) {
                    QByteArray chunk;
                    for (int y = top; y < top + size; ++y)
                        for (int x = left; x < left + size; ++x)
                            for (int c = 0; c < 3; ++c)
                                if (!planar || c == plane)
                                    chunk.append(x < rgb.width() && y < rgb.height()
                                                     ? char(rgb.constScanLine(y)[x * 3 + c])
                                                     : '\0');
                    chunks.push_back(chunk);
                }
            }
        }
        return chunks;
    };
    // 16-bit samples that are whole multiples of 257 come out exactly in 8 bits.
    QByteArray wideSamples;
    for (int y = 0; y < rgb.height(); ++y)
        for (int i = 0; i < rgb.width() * 3; ++i) {
            char le[2];
            qToLittleEndian(quint16(rgb.constScanLine(y)[i] * 257), le);
            wideSamples.append(le, 2);
        }
    // Zeros deflate as far as deflate goes, so this strip sits right at the bound it is held to.
    const int side = 3'000;
    const QImage black(side, side, QImage::Format_Grayscale8);
    const QByteArray deflatedBlack = qCompress(QByteArray(qsizetype(side) * side, '\0'), 9).mid(4);
    QImage blackPixels = black;
    blackPixels.fill(0);

    QImage rgba = distinctPixels(13, 11).convertToFormat(QImage::Format_RGBA8888);
    for (int x = 0; x < rgba.width(); ++x)
        rgba.setPixelColor(x, 3, QColor(x * 19, 7, 200, x * 20));

    const struct {
        std::string label;
        QByteArray bytes;
        QImage expected;
        QImage::Format format;
    } cases[] = {
        {"interlaced PNG RGB of 13 × 11", interlacedPng(distinctPixels(13, 11)), distinctPixels(13, 11),
         QImage::Format_RGB888},
        {"interlaced PNG RGBA of 13 × 11", interlacedPng(rgba), rgba, QImage::Format_RGBA8888},
        {"interlaced PNG of 1 × 1", interlacedPng(distinctPixels(1, 1)), distinctPixels(1, 1),
         QImage::Format_RGB888},
        {"TIFF in strips of 3 rows", tiffOf({.width = 20, .height = 10, .rowsPerStrip = 3}, strips(3, false)),
         rgb, QImage::Format_RGBX8888},
        {"TIFF in one plane a sample",
         tiffOf({.width = 20, .height = 10, .rowsPerStrip = 4, .planar = true}, strips(4, true)), rgb,
         QImage::Format_RGBX8888},
        {"TIFF in tiles of 16", tiffOf({.width = 20, .height = 10, .tileSize = 16}, tiles(16, false)), rgb,
         QImage::Format_RGBX8888},
        {"TIFF in tiles of 16, one plane a sample",
         tiffOf({.width = 20, .height = 10, .tileSize = 16, .planar = true}, tiles(16, true)), rgb,
         QImage::Format_RGBX8888},
        {"16-bit TIFF", tiffOf({.width = 20, .height = 10, .bits = 16}, {wideSamples}), rgb,
         QImage::Format_RGBX8888},
        {"deflated TIFF of 3,000 × 3,000 gray in one strip",
         tiffOf({.width = side, .height = side, .samples = 1, .compression = 8}, {deflatedBlack}),
         blackPixels, QImage::Format_RGBX8888},
    };
    for (const auto& c : cases) {
        QImage decoded;
        ASSERT_NO_THROW(decoded = ImageCodec::decode(c.bytes)) << c.label;
        EXPECT_EQ(decoded.format(), c.format) << c.label;
        expectSamePixels(decoded, c.expected, c.label);
    }

    // Every coding whose completeness can be shown; arithmetic coding's cannot.
    for (const auto& [coding, label] : {std::pair{JpegCoding::huffman, "JPEG"},
                                        std::pair{JpegCoding::componentScans, "JPEG of component scans"},
                                        std::pair{JpegCoding::progressive, "progressive JPEG"}}) {
        QImage decoded;
        ASSERT_NO_THROW(decoded = ImageCodec::decode(codedJpegBytes(quadrants(), coding))) << label;
        EXPECT_EQ(decoded.format(), QImage::Format_RGB888) << label;
        const auto found = quadrantColours(decoded);
        const auto expected = quadrantColours(quadrants());
        for (size_t i = 0; i < 4; ++i)
            EXPECT_TRUE(closeTo(found[i], expected[i], 24)) << label << " quadrant " << i;
    }
    EXPECT_THROW(ImageCodec::decode(codedJpegBytes(quadrants(), JpegCoding::arithmetic)), ImageCodecError);
}

} // namespace
} // namespace tessary
