/*
 * Round trips images through JpegEncoder::encode and ImageCodec::decode and compares what comes
 * back. Colours are compared within a tolerance, because JPEG is lossy, while size, gray format
 * and colour space must match exactly. Images that cannot be encoded must raise one fixed error
 * code and message.
 */
#include "core/image/JpegEncoder.h"
#include "core/image/ImageCodec.h"
#include "core/image/ImageCodecError.h"
#include "support/ImageFixtures.h"

#include <QColorSpace>
#include <QImage>

#include <gtest/gtest.h>

using namespace tessary;
using namespace tessary::test::images;

TEST(JpegEncoder, EveryPixelLayoutComesOutInItsOwnColours)
{
    // Each layout is handed to libjpeg in its own byte order; a wrong order swaps red and blue.
    const QImage::Format formats[] = {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_RGB888,
                                      QImage::Format_RGBX8888, QImage::Format_RGBA64};
    for (const QImage::Format format : formats) {
        const QImage source = quadrants(format);
        const QByteArray jpeg = JpegEncoder::encode(source, 85);

        // FF D8 is the marker that starts a JPEG stream, so output of another kind stops the test
        // before decoding.
        ASSERT_TRUE(jpeg.startsWith("\xff\xd8")) << format;
        const QImage decoded = ImageCodec::decode(jpeg);
        ASSERT_EQ(decoded.size(), source.size()) << format;
        // The expected colours come from the default layout of the same picture, not from the
        // layout under test, so a channel swap cannot cancel itself out.
        const auto found = quadrantColours(decoded);
        const auto expected = quadrantColours(quadrants());
        for (size_t i = 0; i < found.size(); ++i)
            EXPECT_TRUE(closeTo(found[i], expected[i], 24)) << format << " quadrant " << i;
    }
}

TEST(JpegEncoder, AGrayImageStaysOneChannel)
{
    QImage gray(40, 30, QImage::Format_Grayscale8);
    gray.fill(QColor(90, 90, 90));

    const QImage decoded = ImageCodec::decode(JpegEncoder::encode(gray, 85));

    EXPECT_EQ(decoded.format(), QImage::Format_Grayscale8);
    // A flat area survives JPEG almost unchanged, so 3 levels suffice here where the coloured
    // quadrants are given 24.
    EXPECT_TRUE(closeTo(decoded.pixel(20, 15), qRgb(90, 90, 90), 3));
}

TEST(JpegEncoder, HigherQualityKeepsMoreOfANoisyImage)
{
    const QImage source = distinctPixels(64, 64);

    EXPECT_LT(JpegEncoder::encode(source, 50).size(), JpegEncoder::encode(source, 85).size());
}

TEST(JpegEncoder, KeepsAColourSpaceOtherThanSRGB)
{
    QImage image = quadrants(QImage::Format_RGB32);
    image.setColorSpace(QColorSpace(QColorSpace::DisplayP3));

    EXPECT_EQ(ImageCodec::decode(JpegEncoder::encode(image, 85)).colorSpace(),
              QColorSpace(QColorSpace::DisplayP3));
}

TEST(JpegEncoder, AnImageNoJpegCanHoldFailsWithTheJpegSentence)
{
    // JPEG sides stop at 65,500 pixels.
    QImage tooWide(70'000, 1, QImage::Format_Grayscale8);
    tooWide.fill(0);

    // The null image has no pixels at all, yet must fail with the same code and text as the
    // oversized one.
    for (const QImage& image : {tooWide, QImage()}) {
        try {
            JpegEncoder::encode(image, 85);
            ADD_FAILURE() << "encoded " << image.width() << " pixels";
        } catch (const ImageCodecError& error) {
            EXPECT_EQ(error.code(), ImageCodecError::Code::jpegEncodingFailed);
            EXPECT_EQ(error.message(), QStringLiteral("The screenshot could not be encoded as JPEG."));
        }
    }
}
