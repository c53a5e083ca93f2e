/*
 * Checks what the codec accepts, what it refuses and which pixels it returns. Test files are built
 * in memory from known pictures, decoded and compared with their source: exactly for lossless
 * formats, within a tolerance for lossy ones. Damaged, foreign or oversized input has to end in an
 * ImageCodecError with the invalidImage code, which decodeError turns into a value the tests can
 * compare. HEIC cases depend on an encoder being present; without one a test is either skipped or
 * reports a failure, so the gap stays visible.
 */
#include "core/image/ImageCodec.h"

#include "core/image/ImageCodecError.h"
#include "support/CraftedImages.h"
#include "support/ImageFixtures.h"

#include <QColorSpace>
#include <QImage>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessary {
namespace {

using namespace test::images;

// Compared word for word in expectRefusedAsInvalid, so a change to the codec's wording has to be
// made here as well.
const QString invalidImageMessage =
    QStringLiteral("The file is incomplete or could not be decoded as an image.");

// ---- helpers

// Answers the error code of a refused decode, or nothing when the bytes decoded.
std::optional<ImageCodecError::Code> decodeError(QByteArrayView bytes, QString* message = nullptr)
{
    // Other exception types are not caught and fail the calling test, so running out of memory,
    // for instance, does not pass as a refusal. On success `message` is left untouched.
    try {
        ImageCodec::decode(bytes);
    } catch (const ImageCodecError& error) {
        if (message != nullptr)
            *message = error.message();
        return error.code();
    }
    return std::nullopt;
}

// The ASSERT protects the dereference below it. It leaves this helper alone, so a caller looping
// over cases goes on with the next one.
void expectRefusedAsInvalid(QByteArrayView bytes, const std::string& label)
{
    QString message;
    const auto error = decodeError(bytes, &message);
    ASSERT_TRUE(error.has_value()) << label << ": decoded";
    EXPECT_EQ(*error, ImageCodecError::Code::invalidImage) << label;
    EXPECT_EQ(message, invalidImageMessage) << label;
}

// The last argument is fixed, so two calls with the same size ask for the same picture.
QImage noise(int width, int height)
{
    return test::images::noise(width, height, 12345);
}

// Raw lines of 1-bit gray, all black: the cheapest complete PNG of a given size.
QByteArray blackPng(quint32 width, quint32 height)
{
    // One filter byte plus the pixels packed eight to a byte, rounded up: 50,001 pixels take 6,251
    // bytes, so the line has 6,252. Filter 0 and black are both zero, so one repeated line serves
    // for the whole image.
    const QByteArray line(1 + qsizetype((width + 7) / 8), '\0');
    return pngBytes(width, height, 1, 0, line.repeated(qsizetype(height)));
}

// ---- decoding

TEST(ImageCodecDecode, LosslessFilesKeepEveryStoredPixel)
{
    const QImage rgb = distinctPixels(5, 3);
    QImage rgba = distinctPixels(5, 3).convertToFormat(QImage::Format_RGBA8888);
    for (int x = 0; x < 5; ++x) {
        QColor c = rgba.pixelColor(x, 1);
        // Alpha runs 0, 60, 120, 180, 240 across the middle row. The first pixel is fully
        // transparent, and its colour must survive too, since this PNG is compared without
        // premultiplying.
        c.setAlpha(x * 60);
        rgba.setPixelColor(x, 1, c);
    }
    const QImage gray = distinctPixels(5, 3).convertToFormat(QImage::Format_Grayscale8);

    // 16-bit samples that an 8-bit path would lose.
    QImage wide(3, 2, QImage::Format_RGBX64);
    QByteArray wideLines;
    for (int y = 0; y < 2; ++y) {
        wideLines.append(char(0));
        for (int x = 0; x < 3; ++x) {
            // The red samples are 0x0102, 0x0203 and 0x0304. Cutting one to 8 bits and widening it
            // again would give 0x0101 for the first, so the loss would show.
            const quint16 samples[3] = {quint16(0x0101 * (x + 1) + 1), quint16(0x3001 + 7 * y),
                                        quint16(0xfffe - x)};
            wide.setPixelColor(x, y, QColor(QRgba64::fromRgba64(samples[0], samples[1], samples[2], 0xffff)));
            for (quint16 sample : samples) {
                char be[2];
                qToBigEndian(sample, be);
                wideLines.append(be, 2);
            }
        }
    }

    // A palette whose second entry is half transparent.
    const QByteArray palette("\xff\x00\x00\x00\xff\x00\x00\x00\xff", 9);
    // The tRNS chunk may be shorter than the palette. Entries it does not reach are opaque, which
    // is why the third colour below has alpha 255.
    const QByteArray transparency("\xff\x80", 2);
    // Two lines, each a filter byte and three palette indices: 0 1 2, then 2 1 0. The length is
    // given because the zero bytes would otherwise end the string early.
    const QByteArray indexLines("\x00\x00\x01\x02\x00\x02\x01\x00", 8);
    QImage paletted(3, 2, QImage::Format_RGBA8888);
    const QColor entries[3] = {QColor(255, 0, 0, 255), QColor(0, 255, 0, 0x80), QColor(0, 0, 255, 255)};
    const int indices[2][3] = {{0, 1, 2}, {2, 1, 0}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            paletted.setPixelColor(x, y, entries[indices[y][x]]);

    const struct {
        std::string label;
        QByteArray bytes;
        QImage expected;
        // The format both images are brought to before comparing, so that a difference in storage
        // format alone is not counted.
        QImage::Format compareIn;
    } cases[] = {
        {"PNG RGB", pngOf(rgb), rgb, QImage::Format_RGBA64},
        {"PNG RGBA", pngOf(rgba), rgba, QImage::Format_RGBA64},
        {"PNG gray", pngOf(gray), gray, QImage::Format_RGBA64},
        {"PNG 16-bit RGB", pngBytes(3, 2, 16, 2, wideLines), wide, QImage::Format_RGBA64},
        {"PNG palette with transparency",
         pngBytes(3, 2, 8, 3, indexLines, pngChunk("PLTE", palette) + pngChunk("tRNS", transparency)),
         paletted, QImage::Format_RGBA64},
        {"TIFF RGB", tiffBytes({{5, 3, 3, tiffPixels(rgb)}}), rgb, QImage::Format_RGBA64},
        {"TIFF gray", tiffBytes({{5, 3, 1, tiffPixels(gray)}}), gray, QImage::Format_RGBA64},
        // libtiff hands out premultiplied colour, so compare there.
        {"TIFF RGBA", tiffBytes({{5, 3, 4, tiffPixels(rgba)}}), rgba, QImage::Format_RGBA8888_Premultiplied},
    };
    for (const auto& c : cases) {
        QImage decoded;
        ASSERT_NO_THROW(decoded = ImageCodec::decode(c.bytes)) << c.label;
        // Multiplying colour by alpha rounds, so the premultiplied case passes 1 as its last
        // argument where the exact cases pass 0.
        expectSamePixels(decoded, c.expected, c.label, c.compareIn,
                         c.compareIn == QImage::Format_RGBA64 ? 0 : 1);
    }
}

// Holds decodeForDrawing against plain decode: size, colour space and pixels must agree, while the
// format must be the one in the table. Opaque 8-bit colour PNGs come back with four bytes per
// pixel; the gray, 16-bit and JPEG cases show formats that are not widened that way.
TEST(ImageCodecDecode, ForDrawingOpaqueColourPngGainsAnOpaqueFourthByteAndNothingElseChanges)
{
    QImage rgba = distinctPixels(7, 5).convertToFormat(QImage::Format_RGBA8888);
    rgba.setPixelColor(3, 2, QColor(10, 20, 30, 99));
    const QByteArray opaquePalette =
        pngBytes(3, 2, 8, 3, QByteArray("\x00\x00\x01\x02\x00\x02\x01\x00", 8),
                 pngChunk("PLTE", QByteArray("\xff\x00\x00\x00\xff\x00\x00\x00\xff", 9)));
    QImage displayP3 = distinctPixels(6, 4);
    // The colour space has to be carried over to the widened image, or the same numbers would be
    // drawn as different colours.
    displayP3.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    const QImage upright = quadrants();

    const struct {
        std::string label;
        QByteArray bytes;
        QImage::Format format; // decodeForDrawing's
    } cases[] = {
        {"PNG RGB", pngOf(distinctPixels(7, 5)), QImage::Format_RGBX8888},
        {"PNG RGB interlaced", interlacedPng(distinctPixels(13, 11)), QImage::Format_RGBX8888},
        {"PNG palette without transparency", opaquePalette, QImage::Format_RGBX8888},
        {"PNG RGB with a colour space", ImageCodec::encodePNG(displayP3), QImage::Format_RGBX8888},
        {"PNG RGBA", pngOf(rgba), QImage::Format_RGBA8888},
        {"PNG gray", pngOf(distinctPixels(7, 5).convertToFormat(QImage::Format_Grayscale8)),
         QImage::Format_Grayscale8},
        {"PNG 16-bit RGB", ImageCodec::encodePNG(distinctPixels(4, 3).convertToFormat(QImage::Format_RGBX64)),
         QImage::Format_RGBX64},
        {"JPEG turned upright", jpegBytes(upright, 95, exifWithOrientation(6, false)), QImage::Format_RGB888},
    };
    for (const auto& c : cases) {
        const QImage plain = ImageCodec::decode(c.bytes);
        QImage drawable;
        ASSERT_NO_THROW(drawable = ImageCodec::decodeForDrawing(c.bytes)) << c.label;
        EXPECT_EQ(drawable.format(), c.format) << c.label;
        EXPECT_EQ(drawable.size(), plain.size()) << c.label;
        EXPECT_EQ(drawable.colorSpace(), plain.colorSpace()) << c.label;
        // Comparing in a common 16-bit format lets three-byte and four-byte layouts be judged by
        // their colours.
        expectSamePixels(drawable, plain, c.label, QImage::Format_RGBA64);
        // The fourth byte is really there, so the bitmap may be taken as one with alpha.
        if (drawable.format() == QImage::Format_RGBX8888) {
            // The comparison above need not notice a wrong padding byte, so the raw lines are
            // read: the fourth byte of pixel x lies at 4 * x + 3, which is 11 for x = 2.
            for (int y = 0; y < drawable.height(); ++y)
                for (int x = 0; x < drawable.width(); ++x)
                    ASSERT_EQ(drawable.constScanLine(y)[4 * x + 3], 0xff) << c.label << " " << x << "," << y;
        }
    }

    // A damaged file is refused the same way.
    QByteArray truncated = pngOf(distinctPixels(40, 40));
    // Takes away the 12-byte end chunk and the 18 bytes before it, so the damage reaches beyond a
    // missing end marker.
    truncated.chop(30);
    EXPECT_THROW(ImageCodec::decodeForDrawing(truncated), ImageCodecError);
}

TEST(ImageCodecDecode, LossyFilesDecodeToTheirColours)
{
    const std::array<QRgb, 4> colours = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255),
                                         qRgb(255, 255, 255)};
    const QImage grayQuadrants = quadrants(QImage::Format_Grayscale8);
    // The expected grays are measured on the source picture, so the test need not repeat Qt's
    // formula for turning colour into gray.
    const std::array<QRgb, 4> grays = quadrantColours(grayQuadrants);

    struct Case {
        std::string label;
        QByteArray bytes;
        std::array<QRgb, 4> expected;
    };
    // Adobe CMYK files store ink inverted: 255 is no ink and 0 is full ink. The samples 255, 0, 0,
    // 255 therefore mean magenta and yellow without cyan or black, which is red in every quadrant.
    std::vector<Case> cases = {
        {"JPEG RGB", jpegBytes(quadrants()), colours},
        {"JPEG gray", jpegBytes(grayQuadrants), grays},
        {"JPEG Adobe CMYK",
         cmykJpegBytes(48, 32, {255, 0, 0, 255}), // no cyan, full magenta and yellow
         {qRgb(255, 0, 0), qRgb(255, 0, 0), qRgb(255, 0, 0), qRgb(255, 0, 0)}},
    };
    // Without an encoder the test is marked as failed but runs on, so the JPEG cases are still
    // checked.
    if (canWriteHeic())
        cases.push_back({"HEIC", heicBytes({quadrants()}), colours});
    else
        ADD_FAILURE() << "libheif has no HEVC encoder here; HEIC decoding is untested";

    for (const auto& c : cases) {
        QImage decoded;
        ASSERT_NO_THROW(decoded = ImageCodec::decode(c.bytes)) << c.label;
        EXPECT_EQ(decoded.size(), QSize(48, 32)) << c.label;
        const auto found = quadrantColours(decoded);
        // Lossy compression shifts colours a little, so an exact match cannot be asked for.
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(closeTo(found[size_t(i)], c.expected[size_t(i)], 24))
                << c.label << " quadrant " << i << ": " << std::hex << found[size_t(i)];
    }
}

TEST(ImageCodecDecode, HeicOfMoreThanEightBitsKeepsSixteenBitSamples)
{
    if (!canWriteHeic())
        GTEST_SKIP() << "libheif has no HEVC encoder here";
    // 10-bit full scale, half scale and zero.
    const QImage decoded = ImageCodec::decode(heic10BitBytes(32, 16, {1023, 512, 0}));
    ASSERT_EQ(decoded.size(), QSize(32, 16));
    // An 8-bit result format would mean the extra bits had already been thrown away.
    EXPECT_EQ(decoded.format(), QImage::Format_RGBX64);
    const QRgba64 pixel = decoded.pixelColor(16, 8).rgba64();
    EXPECT_NEAR(pixel.red(), 65535, 2 * 64);
    // Ten bits are widened to sixteen by repeating the top bits at the bottom: 512 becomes 32768 +
    // 32 = 32800, and 1023 becomes exactly 65535. One 10-bit step is 64 here, so the tolerance
    // allows two steps for the lossy encoder.
    EXPECT_NEAR(pixel.green(), (512 << 6) | (512 >> 4), 2 * 64);
    EXPECT_NEAR(pixel.blue(), 0, 2 * 64);
    EXPECT_EQ(pixel.alpha(), 65535);
}

TEST(ImageCodecDecode, OnlyTheFirstImageOfAMultiImageFileIsUsed)
{
    // The two pages differ in shape, 4 × 2 against 2 × 6, so picking the wrong page shows in the
    // size as well as in the pixels.
    const QImage first = distinctPixels(4, 2);
    const QImage second = distinctPixels(2, 6);
    const QImage decodedTiff =
        ImageCodec::decode(tiffBytes({{4, 2, 3, tiffPixels(first)}, {2, 6, 3, tiffPixels(second)}}));
    expectSamePixels(decodedTiff, first, "two-page TIFF");

    // The skip comes after the TIFF part, so that half of the test runs on machines without an
    // encoder too.
    if (!canWriteHeic())
        GTEST_SKIP() << "libheif has no HEVC encoder here";
    const QImage decodedHeic = ImageCodec::decode(heicBytes({quadrants(), noise(32, 32)}));
    EXPECT_EQ(decodedHeic.size(), QSize(48, 32));
    EXPECT_TRUE(closeTo(quadrantColours(decodedHeic)[0], qRgb(255, 0, 0), 24));
}

TEST(ImageCodecDecode, TruncatedDamagedAndForeignBytesAreRefused)
{
    // Noise compresses badly, which leaves plenty of image data for the cuts and damage below to
    // fall into.
    const QByteArray png = pngOf(noise(64, 64));
    const QByteArray jpeg = jpegBytes(noise(64, 64));
    const QByteArray tiff = tiffBytes({{64, 64, 3, tiffPixels(noise(64, 64))}});
    const bool heic = canWriteHeic();
    const QByteArray heif = heic ? heicBytes({noise(64, 64)}) : QByteArray();

    // The whole files decode, so each refusal below is about the damage alone.
    for (const QByteArray* whole : {&png, &jpeg, &tiff})
        EXPECT_FALSE(decodeError(*whole).has_value());
    if (heic) {
        EXPECT_FALSE(decodeError(heif).has_value());
    } else {
        ADD_FAILURE() << "libheif has no HEVC encoder here; truncated HEIC is untested";
    }

    QByteArray pngWithBadData = png;
    // Position 40 after the start of the chunk's name is 36 bytes into its data. The exclusive or
    // changes the byte whatever its value was, so the chunk's checksum no longer matches.
    pngWithBadData[png.indexOf("IDAT") + 40] = char(pngWithBadData[png.indexOf("IDAT") + 40] ^ 0x55);

    // An end-of-image marker in the middle of the entropy-coded data.
    QByteArray jpegWithBadData = jpeg;
    // The bytes FF DA begin the scan. Half of what follows them is skipped, so the false end
    // marker lands well inside the compressed data.
    const qsizetype scanStart = jpeg.indexOf(QByteArray("\xff\xda", 2));
    ASSERT_GT(scanStart, 0);
    jpegWithBadData[scanStart + (jpeg.size() - scanStart) / 2] = char(0xff);
    jpegWithBadData[scanStart + (jpeg.size() - scanStart) / 2 + 1] = char(0xd9);

    struct Case {
        std::string label;
        QByteArray bytes;
    };
    // The cuts follow the formats' layout. A PNG ends with a 12-byte IEND chunk and a JPEG with a
    // 2-byte marker, and 20 bytes of a PNG stop just after the width in its header. The last
    // entries are not images at all, or are bare signatures.
    std::vector<Case> cases = {
        {"PNG cut inside its image data", png.left(png.size() / 2)},
        {"PNG without its end chunk", png.left(png.size() - 12)},
        {"PNG cut inside its header", png.left(20)},
        {"PNG with damaged image data", pngWithBadData},
        {"JPEG cut inside its scan", jpeg.left(jpeg.size() / 2)},
        {"JPEG without its end marker", jpeg.left(jpeg.size() - 2)},
        {"JPEG with damaged scan data", jpegWithBadData},
        {"TIFF cut inside its pixel data", tiff.left(tiff.size() / 2)},
        {"TIFF one byte short", tiff.left(tiff.size() - 1)},
        {"TIFF cut inside its directory", tiff.left(30)},
        {"empty", QByteArray()},
        {"text", QByteArray("This is not an image, only some words.")},
        {"PNG signature alone", png.left(8)},
        {"JPEG start marker alone", jpeg.left(3)},
        {"TIFF header alone", tiff.left(8)},
        {"arbitrary bytes", tiffPixels(noise(32, 32))},
    };
    if (heic) {
        cases.push_back({"HEIC cut in half", heif.left(heif.size() / 2)});
        cases.push_back({"HEIC one byte short", heif.left(heif.size() - 1)});
        cases.push_back({"HEIC cut inside its boxes", heif.left(40)});
    }
    // Both the error code and the message are checked, so every kind of damage is reported to the
    // caller alike.
    for (const auto& c : cases)
        expectRefusedAsInvalid(c.bytes, c.label);
}

// Each thread decodes every file, in its own order, while the others do the same.
TEST(ImageCodecDecode, DecodesOnManyThreadsAtOnce)
{
    // The order matters: the shortened JPEG must stay at index 3, because the check further down
    // expects a refusal there and nowhere else.
    std::vector<QByteArray> files = {
        pngOf(noise(64, 48)),
        jpegBytes(quadrants(), 90, exifWithOrientation(6, true)),
        tiffBytes({{64, 48, 3, tiffPixels(noise(64, 48)), 8}}),
        jpegBytes(noise(64, 48)).chopped(100),
    };
    if (canWriteHeic())
        files.push_back(heicBytes({noise(64, 48)}));
    std::vector<QImage> expected;
    // Decoding on one thread first gives the reference results. A null image stands for a refusal.
    for (const QByteArray& file : files) {
        try {
            expected.push_back(ImageCodec::decode(file));
        } catch (const ImageCodecError&) {
            expected.push_back(QImage());
        }
    }
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(expected[i].isNull(), i == 3) << "file " << i;

    // The threads just count their mismatches; the total is checked once, after they have been
    // joined.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 8; ++t) {
        // `t` is copied because the loop changes it while threads are starting. The files and
        // expected images are shared by reference and merely read.
        threads.emplace_back([&, t] {
            for (size_t round = 0; round < 4; ++round) {
                for (size_t i = 0; i < files.size(); ++i) {
                    // The start is shifted by the thread's number: with five files, thread 2 takes
                    // 2, 3, 4, 0, 1. Eight threads are more than there are files, so some run in
                    // the same order and can meet on the same file.
                    const size_t index = (i + t) % files.size();
                    try {
                        // A file that should be refused but decodes is counted here too, since its
                        // image differs from the null one.
                        if (ImageCodec::decode(files[index]) != expected[index])
                            ++mismatches;
                    } catch (const ImageCodecError&) {
                        // A refusal is a mismatch only where the reference decode had succeeded.
                        if (!expected[index].isNull())
                            ++mismatches;
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// ---- size limits

TEST(ImageCodecLimits, HugeDeclaredSizesAreRefusedBeforePixelMemoryIsTaken)
{
    // 60,000 × 60,000 RGBA would need 14.4 GB; the files hold a few bytes of data.
    QByteArray pngHeader;
    // Width, then height, as the big-endian 32-bit numbers that open a PNG header chunk.
    for (quint32 v : {60000u, 60000u}) {
        char be[4];
        qToBigEndian(v, be);
        pngHeader.append(be, 4);
    }
    // Completes the header: 8 bits per sample, colour type 6 (RGBA), then standard compression,
    // standard filtering and no interlacing.
    pngHeader.append("\x08\x06\x00\x00\x00", 5);
    // qCompress puts a 4-byte length in front of its output; dropping it leaves the plain zlib
    // stream that PNG expects.
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", pngHeader) +
                           pngChunk("IDAT", qCompress(QByteArray(64, '\0')).mid(4)) + pngChunk("IEND", {});

    QByteArray jpeg = jpegBytes(noise(16, 16));
    // FF C0 starts the baseline frame header. Two marker bytes, two length bytes and one precision
    // byte come first, so the height is at offset 5 and the width at 7.
    const qsizetype frame = jpeg.indexOf(QByteArray("\xff\xc0", 2));
    ASSERT_GT(frame, 0);
    qToBigEndian(quint16(60000), jpeg.data() + frame + 5); // height
    qToBigEndian(quint16(60000), jpeg.data() + frame + 7); // width

    const QByteArray tiff = tiffBytes({{60000, 60000, 4, QByteArray(16, '\x7f')}});

    struct Case {
        std::string label;
        QByteArray bytes;
    };
    std::vector<Case> cases = {{"PNG", png}, {"JPEG", jpeg}, {"TIFF", tiff}};
    if (canWriteHeic()) {
        // The image's spatial extent property says how large it is before anything is decoded.
        // (libheif has size limits of its own, so this case alone does not show whose check refused.)
        QByteArray heic = heicBytes({noise(16, 16)});
        // After the four letters come four bytes of version and flags, so the width is at offset 8
        // and the height at 12.
        const qsizetype extent = heic.indexOf("ispe");
        ASSERT_GT(extent, 0);
        qToBigEndian(quint32(60000), heic.data() + extent + 8);
        qToBigEndian(quint32(60000), heic.data() + extent + 12);
        cases.push_back({"HEIC", heic});
    } else {
        ADD_FAILURE() << "libheif has no HEVC encoder here; the HEIC size limit is untested";
    }
    for (const auto& c : cases) {
        // Keeps the files themselves tiny, so that a large allocation measured below cannot be a
        // copy of the input.
        ASSERT_LT(c.bytes.size(), 4096) << c.label;
        std::optional<ImageCodecError::Code> error;
        // The refusal alone would not show when it came; measuring the largest allocation shows
        // whether a pixel buffer was requested first.
        const auto largest = largestAllocationDuring([&] { error = decodeError(c.bytes); });
        ASSERT_TRUE(error.has_value()) << c.label;
        EXPECT_EQ(*error, ImageCodecError::Code::invalidImage) << c.label;
        // The measurement may yield no value. The refusal is still checked then, just not its
        // memory use.
        if (largest.has_value()) {
            EXPECT_LT(*largest, size_t(16) * 1024 * 1024) << c.label << ": a pixel buffer was allocated";
        }
    }
}

// Complete, valid files: nothing but their size can refuse them.
TEST(ImageCodecLimits, SizesUpToTheLimitsDecodeAndOnePixelMoreIsRefused)
{
    // Two limits are tested: 50,000 pixels per side and 100,000,000 in total. 50,001 × 1 breaks
    // the first with few pixels, while 10,000 × 10,001 has short sides but 100,010,000 pixels and
    // breaks the second.
    const struct {
        std::string label;
        QByteArray bytes;
        bool accepted;
    } cases[] = {
        {"PNG 50,000 × 1", blackPng(50'000, 1), true},
        {"PNG 1 × 50,000", blackPng(1, 50'000), true},
        {"PNG 50,001 × 1", blackPng(50'001, 1), false},
        {"PNG 1 × 50,001", blackPng(1, 50'001), false},
        {"PNG 10,000 × 10,000 (100,000,000 pixels)", blackPng(10'000, 10'000), true},
        {"PNG 10,000 × 10,001", blackPng(10'000, 10'001), false},
        {"JPEG 50,001 × 8", jpegBytes(QImage(50'001, 8, QImage::Format_Grayscale8)), false},
        {"TIFF 50,001 × 2", tiffBytes({{50'001, 2, 1, QByteArray(100'002, '\0')}}), false},
        {"TIFF 50,000 × 2", tiffBytes({{50'000, 2, 1, QByteArray(100'000, '\0')}}), true},
    };
    for (const auto& c : cases) {
        const auto error = decodeError(c.bytes);
        if (c.accepted) {
            EXPECT_FALSE(error.has_value()) << c.label << " was refused";
        } else {
            // Comparing the optionals directly makes a successful decode fail here as well, since
            // an empty optional never equals a code.
            EXPECT_EQ(error, std::optional(ImageCodecError::Code::invalidImage)) << c.label << " was decoded";
        }
    }
}

} // namespace
} // namespace tessary
