/*
 * Checks the decoder that turns image files or bytes into upright thumbnails of at most 640 pixels
 * a side. Test images are made in memory, encoded, decoded again, and then compared by size and by
 * the colours of their four quadrants, which also show whether the image was turned. Further tests
 * compare the scaling with Qt's own smooth scaling, measure the memory used for a large JPEG, and
 * expect a null image for damaged input or a stop requested beforehand. The decoder is called
 * directly here, without a cache or an event loop.
 */
#include "app/media/ThumbnailDecoder.h"

#include "app/media/ThumbnailTesting.h"
#include "core/image/JpegDecoder.h"
#include "core/image/StoredPixels.h"
#include "support/ImageFixtures.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <stop_token>

using namespace tessary;
using namespace tessary::test;
using namespace tessary::test::images;

namespace {

const QRgb red = qRgb(255, 0, 0);
const QRgb green = qRgb(0, 255, 0);
const QRgb blue = qRgb(0, 0, 255);
const QRgb white = qRgb(255, 255, 255);

// The colours are in the order top left, top right, bottom left, bottom right. The tolerance of 24
// leaves room for what JPEG coding and scaling change; the pure colours lie much further apart.
void expectQuadrants(const QImage& image, std::array<QRgb, 4> expected, const std::string& label)
{
    const std::array<QRgb, 4> actual = quadrantColours(image);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(closeTo(actual[i], expected[i], 24))
            << label << ": quadrant " << i << " is " << std::hex << actual[i] << ", expected " << expected[i];
}

TEST(ThumbnailDecoder, TurnsALargeJpegUprightByItsExifOrientationWithinTheBound)
{
    TemporaryFolder folder;
    const QString path = writeFile(folder.file("photo.jpg"),
                                   jpegBytes(quadrantsOfSize(4000, 3000), 90, exifWithOrientation(6, false)));
    ThumbnailDecoder decoder;
    const QImage thumbnail = decoder.thumbnailFromFile(path);
    // Upright the photo is 3000 × 4000; 640 / 4000 = 0.16, and 3000 × 0.16 = 480.
    ASSERT_EQ(thumbnail.size(), QSize(480, 640));
    // A quarter turn clockwise: the left column of quadrants becomes the top row.
    expectQuadrants(thumbnail, {blue, red, white, green}, "orientation 6");
    EXPECT_EQ(decoder.decodeCount(), 1);
}

TEST(ThumbnailDecoder, DecodesALargeJpegAtAReducedScale)
{
    const QByteArray jpeg = jpegBytes(quadrantsOfSize(4000, 3000), 90);
    StoredPixels full;
    // Decoding at full size gives the yardstick, so the test compares two measurements and needs
    // no fixed number of bytes.
    const auto fullLargest = largestAllocationDuring([&] { ASSERT_TRUE(JpegDecoder::decode(jpeg, full)); });
    if (!fullLargest)
        GTEST_SKIP() << "allocations are only seen in sanitizer builds";
    ThumbnailDecoder decoder;
    QImage thumbnail;
    // A sixteenth of the pixels is expected and an eighth is the most allowed, which leaves a
    // factor of two for other buffers or a wider pixel format.
    const auto thumbnailLargest =
        largestAllocationDuring([&] { thumbnail = decoder.thumbnailFromData(jpeg); });
    EXPECT_EQ(thumbnail.size(), QSize(640, 480));
    // libjpeg's 1/4 scale gives 1000 × 750 here: a sixteenth of the full image's pixel memory.
    EXPECT_LE(*thumbnailLargest * 8, *fullLargest) << *thumbnailLargest << " against " << *fullLargest;
}

TEST(ThumbnailDecoder, BoundsEveryFormatAndKeepsSmallImagesAtTheirSize)
{
    struct Case {
        const char* label;
        QByteArray bytes;
        QSize size;
        std::array<QRgb, 4> quadrants;
    };
    // The fixture image has no alpha channel, so it is converted before the corner is cleared.
    // Halving the image turns the 16 × 16 clear corner into 8 × 8.
    QImage wideAlpha = quadrantsOfSize(1280, 720).convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            wideAlpha.setPixelColor(x, y, QColor(0, 0, 0, 0));
    // 300 × 640 / 900 = 213.3, so the expected width is 213.
    const QImage tall = quadrantsOfSize(300, 900);
    // Sizes are those after turning. Images within the bound are not enlarged: the 300 × 200 JPEG
    // with orientation 8 just becomes 200 × 300. That quarter turn anticlockwise brings the right
    // column, green over white, to the top row. The TIFF's half turn reverses the order of all
    // four quadrants.
    std::vector<Case> cases = {
        {"PNG 1280 × 720", pngOf(quadrantsOfSize(1280, 720)), {640, 360}, {red, green, blue, white}},
        {"PNG with alpha", pngOf(wideAlpha), {640, 360}, {red, green, blue, white}},
        {"small JPEG", jpegBytes(quadrantsOfSize(300, 200)), {300, 200}, {red, green, blue, white}},
        {"tall JPEG", jpegBytes(tall), {213, 640}, {red, green, blue, white}},
        {"progressive JPEG",
         codedJpegBytes(quadrantsOfSize(1600, 1200), JpegCoding::progressive),
         {640, 480},
         {red, green, blue, white}},
        {"small JPEG turned",
         jpegBytes(quadrantsOfSize(300, 200), 95, exifWithOrientation(8, true)),
         {200, 300},
         {green, white, red, blue}},
        {"TIFF turned half way",
         tiffBytes({TiffPage{.width = 1000,
                             .height = 800,
                             .pixels = tiffPixels(quadrantsOfSize(1000, 800)),
                             .orientation = 3}}),
         {640, 512},
         {white, blue, green, red}},
    };
    // Added only where this build can write HEIC, since the sample has to be encoded first. 640 ×
    // 640 / 960 = 426.7 rounds up to 427.
    if (canWriteHeic())
        cases.push_back(
            {"HEIC", heicBytes({quadrantsOfSize(960, 640)}), {640, 427}, {red, green, blue, white}});
    // One decoder takes all the cases in turn, so nothing kept from one format may disturb the
    // next.
    ThumbnailDecoder decoder;
    for (const Case& c : cases) {
        const QImage thumbnail = decoder.thumbnailFromData(c.bytes);
        ASSERT_EQ(thumbnail.size(), c.size) << c.label;
        expectQuadrants(thumbnail, c.quadrants, c.label);
    }
    const QImage withAlpha = decoder.thumbnailFromData(pngOf(wideAlpha));
    EXPECT_TRUE(withAlpha.hasAlphaChannel());
    // (3, 3) lies inside the 8 × 8 corner that is left after halving, (20, 20) well outside it.
    EXPECT_EQ(qAlpha(withAlpha.pixel(3, 3)), 0);
    EXPECT_EQ(qAlpha(withAlpha.pixel(20, 20)), 255);
}

// The largest difference of any premultiplied channel between two images of one size.
int largestDifference(const QImage& a, const QImage& b)
{
    // Premultiplied, a fully transparent pixel is zero in all channels, so a colour hidden beneath
    // it cannot count as a difference.
    const QImage left = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage right = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int largest = 0;
    for (int y = 0; y < left.height(); ++y) {
        // Reading a row as QRgb is valid because the conversion above made both images 32 bits a
        // pixel.
        const auto* p = reinterpret_cast<const QRgb*>(left.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(right.constScanLine(y));
        for (int x = 0; x < left.width(); ++x) {
            largest =
                std::max({largest, std::abs(qRed(p[x]) - qRed(q[x])), std::abs(qGreen(p[x]) - qGreen(q[x])),
                          std::abs(qBlue(p[x]) - qBlue(q[x])), std::abs(qAlpha(p[x]) - qAlpha(q[x]))});
        }
    }
    return largest;
}

TEST(ThumbnailDecoder, ReducesScreenSizedPngsAsASmoothScalingWould)
{
    // Stripes of one and two pixels and a translucent band: the reduction has to mean every pixel.
    auto detailed = [](int width, int height, QImage::Format format) {
        QImage image(width, height, format);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // In the lower half alpha climbs by 3 a pixel and wraps at 256, so neighbouring
                // pixels carry different weights when they are averaged.
                const int alpha = format == QImage::Format_RGBA8888 && y > height / 2 ? (x * 3) % 256 : 255;
                // Reduced by three, red over x = 0 to 2 is 0, 255, 0 and averages 85, while the
                // next block is 255, 0, 255 and averages 170. Green over three rows is 0, 120, 240
                // and averages 120. Picking single pixels would give 0 or 255 for red and fail.
                image.setPixelColor(x, y, QColor((x % 2) * 255, (y % 3) * 120, (x / 2 % 2) * 200, alpha));
            }
        }
        return image;
    };
    // Where the size is no whole multiple the rest is scaled after the blocks, and edges land up to a
    // pixel away from where one scaling puts them; gradients show the colours are the same.
    auto gradients = [](int width, int height) {
        QImage image(width, height, QImage::Format_RGB888);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y,
                               qRgb(x * 255 / width, y * 255 / height, (x + y) * 255 / (width + height)));
        }
        return image;
    };
    struct Case {
        const char* label;
        QImage image;
        QSize size;
        int tolerance;
    };
    // 1920 / 640 = 3 and 3840 / 640 = 6 are whole, so blocks of pixels can be averaged exactly and
    // 2 covers rounding. 1925 / 640 is about 3.008, which needs a second scaling and gets a
    // tolerance of 3.
    const Case cases[] = {
        {"1920 × 1080, three times the bound", detailed(1920, 1080, QImage::Format_RGB888), {640, 360}, 2},
        {"3840 × 2160", detailed(3840, 2160, QImage::Format_RGB888), {640, 360}, 2},
        {"with alpha", detailed(1920, 1200, QImage::Format_RGBA8888), {640, 400}, 2},
        {"not a whole multiple", gradients(1925, 1083), {640, 360}, 3},
    };
    ThumbnailDecoder decoder;
    for (const Case& c : cases) {
        // PNG is lossless, so a difference found below comes from the reduction and not from the
        // encoding.
        const QImage thumbnail = decoder.thumbnailFromData(pngOf(c.image));
        ASSERT_EQ(thumbnail.size(), c.size) << c.label;
        const QImage expected = c.image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                    .scaled(c.size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        EXPECT_LE(largestDifference(thumbnail, expected), c.tolerance) << c.label;
    }
}

TEST(ThumbnailDecoder, GivesNothingForFilesItCannotReadWhole)
{
    TemporaryFolder folder;
    const QByteArray jpeg = jpegBytes(quadrantsOfSize(800, 600));
    const QByteArray png = pngOf(quadrantsOfSize(800, 600));
    // Large enough to be decoded at half scale, where a cut must still be seen.
    const QByteArray progressive = codedJpegBytes(quadrantsOfSize(1600, 1200), JpegCoding::progressive);
    struct Case {
        const char* label;
        QString path;
    };
    // The cuts go from coarse to fine. Dropping two bytes of the JPEG removes just its end marker,
    // with the picture data complete. Dropping 20 bytes of the PNG removes the 12-byte end chunk
    // and 8 bytes before it.
    const Case cases[] = {
        {"missing", folder.file("missing.png")},
        {"folder", folder.path()},
        {"truncated JPEG", writeFile(folder.file("cut.jpg"), jpeg.left(jpeg.size() * 2 / 3))},
        {"JPEG without its end", writeFile(folder.file("end.jpg"), jpeg.chopped(2))},
        {"truncated progressive JPEG",
         writeFile(folder.file("cut-progressive.jpg"), progressive.left(progressive.size() * 3 / 4))},
        {"truncated PNG", writeFile(folder.file("cut.png"), png.left(png.size() - 20))},
        {"text", writeFile(folder.file("notes.png"), "not an image at all")},
        {"empty", writeFile(folder.file("empty.jpg"), {})},
    };
    ThumbnailDecoder decoder;
    for (const Case& c : cases)
        EXPECT_TRUE(decoder.thumbnailFromFile(c.path).isNull()) << c.label;
    // The same bytes whole do decode, so the refusals above are the cuts'.
    EXPECT_FALSE(decoder.thumbnailFromData(jpeg).isNull());
    EXPECT_FALSE(decoder.thumbnailFromData(png).isNull());
    EXPECT_FALSE(decoder.thumbnailFromData(progressive).isNull());
}

TEST(ThumbnailDecoder, AStopRequestedBeforehandDecodesNothing)
{
    std::stop_source stop;
    stop.request_stop();
    ThumbnailDecoder decoder;
    EXPECT_TRUE(decoder.thumbnailFromData(pngOf(quadrants()), stop.get_token()).isNull());
    // The count covers decodes that really began, so a request stopped beforehand leaves it at
    // zero.
    EXPECT_EQ(decoder.decodeCount(), 0);
    // A stop belongs to its one call: the same decoder works again when no token is given.
    EXPECT_FALSE(decoder.thumbnailFromData(pngOf(quadrants())).isNull());
    EXPECT_EQ(decoder.decodeCount(), 1);
}

} // namespace
