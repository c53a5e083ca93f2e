/*
 * Checks that PNG encoding loses nothing and adds nothing. Images in many pixel formats go through
 * encodePNG and decode and must keep their pixels and colour space. Other tests look at the
 * encoded bytes themselves: they walk the chunks to see which ones were written, and unpack the
 * image data to see whether row filters were used. Images that cannot be written must end in
 * encodingFailed, whether they are null or refused by the PNG writer.
 */
#include "core/image/ImageCodec.h"

#include "core/image/ImageCodecError.h"
#include "support/CraftedImages.h"
#include "support/ImageFixtures.h"

#include <QColorSpace>
#include <QImage>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tessary {
namespace {

using namespace test::images;

TEST(ImageCodecEncode, DecodingTheEncodedPngGivesBackTheSamePixels)
{
    const QImage rgb = distinctPixels(6, 4);
    QImage translucent = rgb.convertToFormat(QImage::Format_ARGB32);
    // Row 2 gets alpha 0, 40, 80 and so on up to 200, so the image holds a fully transparent
    // pixel, partly transparent ones and, in the other rows, opaque ones.
    for (int x = 0; x < 6; ++x)
        translucent.setPixelColor(x, 2, QColor(20 * x, 200, 40, 40 * x));
    QImage wide(5, 3, QImage::Format_RGBA64);
    QImage gray16(5, 3, QImage::Format_Grayscale16);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            // The values need all 16 bits: at x = 1 red is 258, or 0x0102, whose two bytes differ.
            // An encoder that cut samples to 8 bits and widened them again would give 0x0101 and
            // fail the comparison.
            wide.setPixelColor(x, y,
                               QColor(QRgba64::fromRgba64(quint16(257 * x + 1), quint16(999 * y + 3), 0x8001,
                                                          quint16(0xffff - 4097 * x))));
            // Written straight into the row so that the exact 16-bit sample is stored, with no
            // conversion from a colour to gray. The last pixel, x = 4 and y = 2, gets 12004 + 34 +
            // 1 = 12039.
            reinterpret_cast<quint16*>(gray16.scanLine(y))[x] = quint16(3001 * x + 17 * y + 1);
        }
    }

    const struct {
        std::string label;
        QImage source;
    } cases[] = {
        {"RGB888", rgb},
        {"RGB32", rgb.convertToFormat(QImage::Format_RGB32)},
        {"ARGB32", translucent},
        {"ARGB32 premultiplied", translucent.convertToFormat(QImage::Format_ARGB32_Premultiplied)},
        {"Grayscale8", rgb.convertToFormat(QImage::Format_Grayscale8)},
        {"Grayscale16", gray16},
        {"RGBA64", wide},
        {"RGBX64", wide.convertToFormat(QImage::Format_RGBX64)},
        {"Indexed8", rgb.convertToFormat(QImage::Format_Indexed8)},
    };
    for (const auto& c : cases) {
        QByteArray png;
        ASSERT_NO_THROW(png = ImageCodec::encodePNG(c.source)) << c.label;
        QImage decoded;
        ASSERT_NO_THROW(decoded = ImageCodec::decode(png)) << c.label;
        EXPECT_EQ(decoded.size(), c.source.size()) << c.label;
        // Whatever precision the source has survives: compare in the decoded image's own format.
        expectSamePixels(decoded, c.source.convertToFormat(decoded.format()), c.label);
    }
}

// The filter type that starts each row of the PNG's image data (8-bit samples, no interlacing).
std::vector<int> rowFilterTypes(const QByteArray& png, int width, int height, int bytesPerPixel)
{
    QByteArray compressed;
    // The walk starts after the 8-byte PNG signature. A chunk is a 4-byte length, a 4-byte type,
    // the data and a 4-byte checksum, so it takes 12 bytes more than its length. The loop
    // condition keeps the header read inside the buffer.
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const auto length = qsizetype(qFromBigEndian<quint32>(png.constData() + at));
        // Image data may be split over several IDAT chunks that form one zlib stream, so they are
        // joined before unpacking.
        if (png.mid(at + 4, 4) == "IDAT")
            compressed += png.mid(at + 8, length);
        at += 12 + length;
    }
    // One filter byte comes before the pixels of a row: 320 pixels of 3 bytes make 961 bytes.
    const qsizetype rowBytes = 1 + qsizetype(width) * bytesPerPixel;
    // qUncompress reads a zlib stream behind the expected size, big-endian.
    QByteArray framed(4, '\0');
    qToBigEndian(quint32(rowBytes * height), framed.data());
    const QByteArray rows = qUncompress(framed + compressed);
    std::vector<int> types;
    // Steps from one filter byte to the next. If unpacking fails, rows is empty and so is the
    // result, which the caller notices by comparing the count with the image height.
    for (qsizetype at = 0; at + rowBytes <= rows.size(); at += rowBytes)
        types.push_back(int(quint8(rows[at])));
    return types;
}

TEST(ImageCodecEncode, ScreenLikeImagesAreWrittenUnfilteredAndPhotoLikeOnesFiltered)
{
    // Flat panels with text-like strokes compress better without row filters; noise needs them.
    QImage screen(320, 240, QImage::Format_RGB32);
    screen.fill(QColor(236, 236, 240));
    // The stroke spacing varies from 7 to 11 pixels, so the pattern is not strictly periodic. The
    // lowest stroke pixel is at most y = 226 + 3, inside the 240 rows.
    for (int y = 10; y < 230; y += 12)
        for (int x = 8; x < 300; x += 7 + (x * y) % 5)
            screen.setPixel(x, y + (x % 4), qRgb(20, 20, 20));
    // Smooth gradients with a little grain, as in a photograph.
    const QImage grain = noise(320, 240).convertToFormat(QImage::Format_RGB32);
    QImage photo(320, 240, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y) {
        for (int x = 0; x < photo.width(); ++x) {
            const QRgb n = grain.pixel(x, y);
            // No channel can pass 255: red reaches at most 239 + 3, green 239 + 3 and blue 186 +
            // 3. The grain adds 0 to 3 to each.
            photo.setPixel(
                x, y, qRgb(x * 3 / 4 + (qRed(n) & 3), y + (qGreen(n) & 3), (x + y) / 3 + (qBlue(n) & 3)));
        }
    }
    QImage translucent = screen.convertToFormat(QImage::Format_ARGB32);
    // One row with varying alpha is enough to make the alpha channel necessary, so the file must
    // use 4 bytes per pixel while the rest still looks like a screen.
    for (int x = 0; x < translucent.width(); ++x)
        translucent.setPixelColor(x, 100, QColor(10, 200, 30, x % 256));

    const struct {
        std::string label;
        QImage source;
        // Counts bytes per pixel in the PNG, not in memory: RGB32 takes 4 bytes in the QImage but
        // 3 in the file. Zero skips the filter check.
        int bytesPerPixel;
        bool filtered;
    } cases[] = {
        {"screen", screen, 3, false},
        {"photo", photo, 3, true},
        {"screen with alpha", translucent, 4, false},
        {"photo with alpha", photo.convertToFormat(QImage::Format_ARGB32), 4, true},
        {"gray screen", screen.convertToFormat(QImage::Format_Grayscale8), 1, false},
        // 16 bits keep their filler-stripped path; only the pixels are checked.
        {"16-bit photo", photo.convertToFormat(QImage::Format_RGBX64), 0, true},
    };
    for (const auto& c : cases) {
        const QByteArray png = ImageCodec::encodePNG(c.source);
        const QImage decoded = ImageCodec::decode(png);
        expectSamePixels(decoded, c.source.convertToFormat(decoded.format()), c.label);
        if (c.bytesPerPixel == 0)
            continue;
        const std::vector<int> types =
            rowFilterTypes(png, c.source.width(), c.source.height(), c.bytesPerPixel);
        // Guards the filter check: a wrong bytesPerPixel would shift the row starts, and pixel
        // bytes would be read as filter types.
        ASSERT_EQ(types.size(), size_t(c.source.height())) << c.label;
        // Type 0 means no filter. A single filtered row makes the image count as filtered, so a
        // screen-like image must have none at all.
        const bool anyFiltered = std::any_of(types.begin(), types.end(), [](int type) { return type != 0; });
        EXPECT_EQ(anyFiltered, c.filtered) << c.label;
    }
}

TEST(ImageCodecEncode, WritesOnePngWithNoMetadata)
{
    QImage image = distinctPixels(6, 4).convertToFormat(QImage::Format_ARGB32);
    // Text and resolution are things a PNG can carry in chunks of its own, so the source has both
    // and the chunk list below must show neither.
    image.setText(QStringLiteral("Comment"), QStringLiteral("private note"));
    image.setDotsPerMeterX(5000);
    image.setDotsPerMeterY(5000);

    const QByteArray png = ImageCodec::encodePNG(image);
    std::vector<QByteArray> types = pngChunkTypes(png);
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), QByteArray("IHDR"));
    EXPECT_EQ(types.back(), QByteArray("IEND"));
    for (const QByteArray& type : types)
        EXPECT_TRUE(type == "IHDR" || type == "IDAT" || type == "IEND") << type.constData();
    EXPECT_FALSE(png.contains("private note"));

    // A JPEG turned upright is written upright, with nothing left to turn it again.
    const QImage turned = ImageCodec::decode(jpegBytes(quadrants(), 95, exifWithOrientation(6, false)));
    const QImage again = ImageCodec::decode(ImageCodec::encodePNG(turned));
    EXPECT_EQ(again.size(), QSize(32, 48));
    expectSamePixels(again, turned, "upright JPEG re-encoded");
}

TEST(ImageCodecEncode, ColourSpaceTravelsWithThePixels)
{
    QImage untagged = distinctPixels(4, 4);
    QImage srgb = untagged;
    srgb.setColorSpace(QColorSpace(QColorSpace::SRgb));
    QImage displayP3 = untagged;
    displayP3.setColorSpace(QColorSpace(QColorSpace::DisplayP3));

    // An image without a colour space must come back without one, rather than being labelled sRGB
    // by default.
    const QImage decodedUntagged = ImageCodec::decode(ImageCodec::encodePNG(untagged));
    EXPECT_FALSE(decodedUntagged.colorSpace().isValid());

    const QByteArray srgbPng = ImageCodec::encodePNG(srgb);
    const auto srgbTypes = pngChunkTypes(srgbPng);
    EXPECT_NE(std::find(srgbTypes.begin(), srgbTypes.end(), QByteArray("sRGB")), srgbTypes.end());
    EXPECT_EQ(ImageCodec::decode(srgbPng).colorSpace(), QColorSpace(QColorSpace::SRgb));

    const QImage decodedP3 = ImageCodec::decode(ImageCodec::encodePNG(displayP3));
    EXPECT_EQ(decodedP3.colorSpace().primaries(), QColorSpace::Primaries::DciP3D65);
    EXPECT_EQ(decodedP3.colorSpace().transferFunction(), QColorSpace::TransferFunction::SRgb);
    // The source pixels are compared with those of the untagged image: tagging must label the
    // values and leave the numbers alone.
    expectSamePixels(decodedP3, untagged, "Display P3 pixels are not converted");
}

TEST(ImageCodecEncode, ImagesThatCannotBeWrittenGiveEncodingFailed)
{
    const struct {
        std::string label;
        QImage image;
    } cases[] = {
        {"null image", QImage()},
        // Wider than libpng writes; the failure comes from inside the PNG writer.
        {"1,000,001 pixels wide", QImage(1'000'001, 1, QImage::Format_Grayscale8)},
    };
    for (const auto& c : cases) {
        // QImage also becomes null when its memory cannot be allocated. Without this check the
        // wide case could then pass through the null path and never reach the PNG writer.
        ASSERT_FALSE(c.image.isNull() && c.label != "null image") << c.label;
        try {
            ImageCodec::encodePNG(c.image);
            ADD_FAILURE() << c.label << " was encoded";
        } catch (const ImageCodecError& error) {
            EXPECT_EQ(error.code(), ImageCodecError::Code::encodingFailed) << c.label;
            EXPECT_EQ(error.message(), QStringLiteral("The screenshot could not be encoded as PNG."))
                << c.label;
        }
    }
}

} // namespace
} // namespace tessary
