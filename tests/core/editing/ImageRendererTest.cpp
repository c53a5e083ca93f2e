/*
 * Renders small generated pictures through ImageRenderer and reads the resulting pixels back, to
 * pin down how marks and an optional crop change an image. A test makes PNG or JPEG bytes, builds
 * a recipe with mark and marks, and passes both to rendered, which renders, decodes the PNG and
 * hands back a bitmap to probe at chosen points. The probed coordinates depend on the scale
 * markScale gives for the picture's size, so changing a size can move the expected pixels. Input
 * that cannot be rendered must end in an exception: ImageEditError for geometry, ImageCodecError
 * for the bytes.
 */
#include "core/editing/ImageRenderer.h"

#include "core/editing/ImageEditError.h"
#include "core/image/ImageCodec.h"
#include "core/image/ImageCodecError.h"
#include "support/ImageFixtures.h"

#include <QColorSpace>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

using namespace tessary;
namespace images = tessary::test::images;

namespace {

using Kind = ImageAnnotation::Kind;

// Alpha is part of the value, so comparing a pixel with this also checks that it is opaque.
constexpr QRgb kWhite = 0xffffffff;
constexpr QRgb kBlack = 0xff000000;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// PNG is lossless, so pixels that no mark touches can be compared exactly with the fill colour.
QByteArray solidPng(int width, int height, QRgb colour = kWhite)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    return ImageCodec::encodePNG(image);
}

// The fixed 32-bit format lets the tests read colour and alpha the same way whatever format the
// decoder returns.
QImage rendered(QByteArrayView source, const ImageEditRecipe& recipe)
{
    return ImageCodec::decode(ImageRenderer::render(source, recipe)).convertToFormat(QImage::Format_ARGB32);
}

// The mark colour as drawn where a mark covers a pixel fully.
bool isMarkColour(QRgb pixel)
{
    // The allowance of 2 absorbs rounding in blending, while the alpha must be exact.
    return images::closeTo(pixel, qRgb(242, 51, 31), 2) && qAlpha(pixel) == 255;
}

// Looser than isMarkColour, so that partly covered edge pixels count too. Mixed evenly with white,
// green falls from 255 towards 51 and passes below 200 at about 27% coverage; blue gets there
// slightly sooner and red stays above 200.
bool isReddish(QRgb pixel)
{
    return qRed(pixel) > 200 && qGreen(pixel) < 200 && qBlue(pixel) < 200;
}

ImageEditRecipe marks(QList<ImageAnnotation> list)
{
    // Without a crop the output keeps the source's size, so probed coordinates are source
    // coordinates.
    return ImageEditRecipe{std::move(list), std::nullopt};
}

ImageAnnotation mark(Kind kind, QPointF start, QPointF end, const QString& text = {})
{
    return ImageAnnotation{kind, start, end, text};
}

int reddishPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += isReddish(image.pixel(x, y)) ? 1 : 0;
    return count;
}

} // namespace

TEST(ImageRenderer, WithoutMarksReturnsTheUprightSourceAsAnSrgbRgbaPng)
{
    // Orientation 6: the stored 48 × 32 picture is shown turned a quarter clockwise.
    const QByteArray jpeg = images::jpegBytes(images::quadrants(), 95, images::exifWithOrientation(6, false));
    const QByteArray png = ImageRenderer::render(jpeg, ImageEditRecipe{});
    // Both entry points must give the same bytes, not just the same picture.
    EXPECT_EQ(png, ImageRenderer::renderEditedPNG(jpeg, ImageEditRecipe{}));

    // A PNG opens with an 8-byte signature, then the IHDR chunk's 4-byte length and 4-byte type.
    // Width and height fill bytes 16 to 23, which puts the bit depth at 24 and the colour type at
    // 25; the size check keeps both reads in range.
    ASSERT_GT(png.size(), 26);
    EXPECT_EQ(int(png[24]), 8) << "bit depth";
    EXPECT_EQ(int(png[25]), 6) << "colour type: RGB with alpha";
    const auto chunks = images::pngChunkTypes(png);
    EXPECT_NE(std::find(chunks.begin(), chunks.end(), QByteArray("sRGB")), chunks.end());

    const QImage result = ImageCodec::decode(png);
    ASSERT_EQ(result.size(), QSize(32, 48));
    // The decoder turns the JPEG upright as well, so its result serves as the reference for the
    // render.
    images::expectSamePixels(result, ImageCodec::decode(jpeg), "upright", QImage::Format_ARGB32);
    const ImageRenderer::Rendered withSize = ImageRenderer::renderWithSize(jpeg, ImageEditRecipe{});
    EXPECT_EQ(withSize.size, QSize(32, 48));
}

TEST(ImageRenderer, MarksAreSizedFromTheLongSide)
{
    const struct {
        QSize size;
        // The expected values fit the long side divided by 350, with 3 as the least: 3500 / 350 =
        // 10 and 7000 / 350 = 20, while 1000 / 350 is about 2.9 and becomes 3. Portrait and
        // landscape pairs give the same result.
        double scale;
    } cases[] = {{{1000, 700}, 3}, {{700, 1000}, 3}, {{100, 100}, 3}, {{3500, 2000}, 10}, {{1750, 7000}, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size.width());
        EXPECT_DOUBLE_EQ(ImageRenderer::markScale(c.size), c.scale);

        // A rectangle's outline is the scale thick, drawn wholly inside the rectangle.
        const int s = int(c.scale);
        // Covers x 20 to 79 and y 30 to 79. It fits the smallest picture, and even 20-pixel lines
        // leave a hole of 20 × 10 pixels in the middle for the checks that expect white.
        const QRect box(20, 30, 60, 50);
        const QImage image = rendered(
            solidPng(c.size.width(), c.size.height()),
            marks({mark(Kind::rectangle, box.topLeft(), QPointF(box.right() + 1, box.bottom() + 1))}));
        // The probes run down the middle column, away from the side lines. At scale 3, rows 30 to
        // 32 are coloured and row 33 is white again; at scale 20 the line fills rows 30 to 49.
        const int x = box.center().x();
        EXPECT_EQ(image.pixel(x, box.top() - 1), kWhite);
        for (int y = box.top(); y < box.top() + s; ++y)
            EXPECT_TRUE(isMarkColour(image.pixel(x, y))) << "row " << y;
        EXPECT_EQ(image.pixel(x, box.top() + s), kWhite);
        EXPECT_TRUE(isMarkColour(image.pixel(box.left() + s - 1, box.center().y())));
        EXPECT_EQ(image.pixel(box.left() + s, box.center().y()), kWhite);
        EXPECT_EQ(image.pixel(box.center()), kWhite) << "only the outline is drawn";
    }
}

TEST(ImageRenderer, RectangleIsClippedToTheImageAndOutlinedInside)
{
    // The outline must follow the clipped rectangle. If the lines were drawn along the given one,
    // its left side at x = -20 would be out of sight and column 0 would stay white at mid-height.
    const QImage image = rendered(solidPng(100, 100), marks({mark(Kind::rectangle, {-20, 10}, {50, 40})}));
    // Clipped to (0, 10, 50, 30): 3-pixel lines along its four edges.
    EXPECT_TRUE(isMarkColour(image.pixel(0, 25)));
    EXPECT_TRUE(isMarkColour(image.pixel(2, 25)));
    EXPECT_EQ(image.pixel(3, 25), kWhite);
    // The right edge at 50 is exclusive, so column 49 is the last one coloured.
    EXPECT_TRUE(isMarkColour(image.pixel(49, 25)));
    EXPECT_EQ(image.pixel(50, 25), kWhite);
    EXPECT_TRUE(isMarkColour(image.pixel(25, 10)));
    EXPECT_EQ(image.pixel(25, 9), kWhite);
    EXPECT_TRUE(isMarkColour(image.pixel(25, 39)));
    EXPECT_EQ(image.pixel(25, 40), kWhite);
    EXPECT_EQ(image.pixel(25, 25), kWhite);
}

TEST(ImageRenderer, RedactionTurnsEveryTouchedPixelOpaqueBlackAndNothingElse)
{
    // A half-transparent picture whose pixels all differ, so any pixel changed by mistake shows.
    QImage picture = images::distinctPixels(120, 90).convertToFormat(QImage::Format_ARGB32);
    // Columns 0 to 59 get alpha 0x80 and the rest are opaque, so the redaction is tried over both
    // kinds of pixel.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, (picture.pixel(x, y) & 0x00ffffff) | (x < 60 ? 0x80000000 : 0xff000000));
    const QByteArray source = ImageCodec::encodePNG(picture);
    // The reference is decoded from the encoded source, so that a difference can only come from
    // rendering.
    const QImage original = ImageCodec::decode(source).convertToFormat(QImage::Format_ARGB32);
    // The working bitmap is premultiplied, so a half-transparent colour may move by a step.
    const auto sameColour = [](QRgb a, QRgb b) { return qAlpha(a) == qAlpha(b) && images::closeTo(a, b, 2); };

    const struct {
        QPointF start, end;
        // Edges round outwards: 10.4 to 10.6 becomes column 10 alone, and 10.4 to 12.2 becomes
        // rows 10 to 12. The second case gives its corners in reverse and still covers 20 to 81 by
        // 30 to 71. The third is cut to the picture, where 4.01 rounds up to 5 columns.
        QRect covered;
    } cases[] = {
        {{10.4, 10.4}, {10.6, 12.2}, {10, 10, 1, 3}},
        {{80.5, 70.9}, {20.3, 30.7}, {20, 30, 61, 41}},
        {{-5, -5}, {4.01, 200}, {0, 0, 5, 90}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.covered.x());
        const QImage image = rendered(source, marks({mark(Kind::redact, c.start, c.end)}));
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                // ASSERT stops at the first wrong pixel, which keeps one misplaced edge from
                // reporting thousands of failures.
                if (c.covered.contains(x, y))
                    ASSERT_EQ(image.pixel(x, y), kBlack) << x << "," << y;
                else
                    ASSERT_TRUE(sameColour(image.pixel(x, y), original.pixel(x, y))) << x << "," << y;
            }
    }
}

TEST(ImageRenderer, MarksAndCropsThatCannotBeDrawnFailTheWholeRender)
{
    const QByteArray source = solidPng(100, 100);
    // Drawn before a bad mark, this shows that one bad mark rejects the recipe instead of being
    // skipped.
    const ImageAnnotation fine = mark(Kind::redact, {1, 1}, {20, 20});
    // A rectangle starting at x = 100 shares no pixel with a picture 100 wide, so touching the
    // edge counts as outside. The infinite coordinate sits in the end point of a text mark, which
    // shows that both points must be finite even though text is placed by its start.
    const struct {
        const char* name;
        ImageEditRecipe recipe;
    } cases[] = {
        {"rectangle wholly outside", marks({mark(Kind::rectangle, {120, 10}, {150, 40})})},
        {"rectangle only touching the edge", marks({mark(Kind::rectangle, {100, 10}, {150, 40})})},
        {"redaction wholly outside", marks({mark(Kind::redact, {-50, -50}, {-1, -1})})},
        {"redaction with no width", marks({mark(Kind::redact, {30, 10}, {30, 40})})},
        {"NaN after a valid mark", marks({fine, mark(Kind::arrow, {kNaN, 5}, {10, 10})})},
        {"infinite text position",
         marks({fine, mark(Kind::text, {5, 5}, {std::numeric_limits<double>::infinity(), 0}, "x")})},
        {"crop beside the image", {{}, QRectF(120, 0, 10, 10)}},
        {"crop with NaN", {{}, QRectF(0, 0, kNaN, 10)}},
        {"crop of no height", {{}, QRectF(10, 10, 50, 0)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            ImageRenderer::render(source, c.recipe);
            // Reached only if render returns. An exception of another type is not caught here and
            // fails the test through GoogleTest.
            ADD_FAILURE() << "rendered";
        } catch (const ImageEditError& error) {
            EXPECT_EQ(error.code(), ImageEditError::Code::invalidGeometry);
            EXPECT_EQ(error.message(), QStringLiteral("Choose an edit or crop within the image."));
        }
    }
}

TEST(ImageRenderer, UndecodableBytesAreAnInvalidImage)
{
    QByteArray truncated = solidPng(40, 40, qRgb(1, 2, 3));
    // The closing IEND chunk takes 12 bytes, so dropping 20 also cuts into the chunk before it.
    truncated.chop(20);
    for (const QByteArray& bytes : {QByteArray("not an image"), truncated}) {
        try {
            // The empty recipe leaves the bytes as the only possible cause of a refusal.
            ImageRenderer::render(bytes, ImageEditRecipe{});
            ADD_FAILURE() << "rendered";
        } catch (const ImageCodecError& error) {
            EXPECT_EQ(error.code(), ImageCodecError::Code::invalidImage);
        }
    }
}

TEST(ImageRenderer, ArrowsAndTextOutsideTheImageDrawNothing)
{
    const QByteArray source = solidPng(80, 60, qRgb(10, 200, 30));
    // Unlike rectangles and redactions, these marks may lie wholly outside without an error. The
    // third has a position inside the picture but no text, which is accepted too.
    const QImage image = rendered(source, marks({mark(Kind::arrow, {-100, -100}, {-40, -80}),
                                                 mark(Kind::text, {500, 500}, {0, 0}, "Hello"),
                                                 mark(Kind::text, {10, 10}, {0, 0}, QString())}));
    images::expectSamePixels(image, ImageCodec::decode(source), "unchanged", QImage::Format_ARGB32);
}

TEST(ImageRenderer, ArrowHasItsShaftAndAHeadAtTheEnd)
{
    const QByteArray source = solidPng(1000, 700);
    // s = 3: shaft 3 wide, head 12 long and 6.9 wide at its base.
    QImage image = rendered(source, marks({mark(Kind::arrow, {100, 100}, {300, 100})}));
    // The shaft is centred on y = 100 and reaches from 98.5 to 101.5, so row 103 is clear of it at
    // mid-length. The same row is coloured at x = 290, which can only be the head.
    EXPECT_TRUE(isMarkColour(image.pixel(200, 100)));
    EXPECT_EQ(image.pixel(200, 103), kWhite);
    EXPECT_TRUE(isMarkColour(image.pixel(290, 103))) << "inside the head, beyond the shaft";
    EXPECT_EQ(image.pixel(292, 108), kWhite);
    EXPECT_EQ(image.pixel(302, 100), kWhite) << "the head ends at the end point";

    // Coinciding points: the head points along +x, so it lies to the left of the point.
    image = rendered(source, marks({mark(Kind::arrow, {500, 500}, {500, 500})}));
    // Two equal points give no direction, so one has to be fixed. The head is 12 long and spans x
    // 488 to 500, with this probe halfway along it.
    EXPECT_TRUE(isMarkColour(image.pixel(494, 500)));
    EXPECT_EQ(image.pixel(506, 500), kWhite);
}

TEST(ImageRenderer, DrawingStateOfOneMarkNeverReachesTheNext)
{
    // A redaction replaces pixels without smoothing; an arrow drawn after it must blend smoothly
    // again, so no pixel of an opaque picture loses its opacity and the arrow's edges are mixed.
    const QByteArray source = solidPng(400, 300);
    // The redaction and the arrow do not overlap, so the first can affect the second only through
    // painter state left behind.
    const QImage image = rendered(
        source, marks({mark(Kind::redact, {10, 10}, {30, 30}), mark(Kind::arrow, {50, 40}, {350, 260})}));
    // Counts pixels that are neither background, redaction nor full mark colour, which leaves the
    // blended edges. The arrow runs 300 across and 220 down, so both its long sides cut through
    // pixels at changing fractions and the limit of 100 leaves ample room.
    int mixed = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            ASSERT_EQ(qAlpha(pixel), 255) << x << "," << y;
            mixed += (pixel != kWhite && pixel != kBlack && !isMarkColour(pixel)) ? 1 : 0;
        }
    EXPECT_GT(mixed, 100) << "the arrow's edges are antialiased";
}

TEST(ImageRenderer, TextUsesTheBoldSansAndHangsFromItsStartPoint)
{
    const QFont font = ImageRenderer::markFont(3);
    // QFontInfo reports the font that was actually matched, not the one asked for, so this test
    // needs Liberation Sans to be installed.
    const QFontInfo info(font);
    EXPECT_EQ(info.family(), QStringLiteral("Liberation Sans"));
    EXPECT_TRUE(info.bold());
    EXPECT_DOUBLE_EQ(font.pointSizeF(), 18);

    // The end point is far from the text, so the position checks below also show that it has no
    // say in where text is drawn.
    const QImage image =
        rendered(solidPng(1000, 700), marks({mark(Kind::text, {20, 40}, {900, 650}, "HHH")}));
    // 2835 dots per metre is 72 dots per inch, at which one point equals one pixel. Metrics
    // measured for this device therefore describe 18-pixel text and not text scaled to the screen.
    QImage device(1, 1, QImage::Format_ARGB32);
    device.setDotsPerMeterX(2835);
    device.setDotsPerMeterY(2835);
    const QFontMetricsF metrics(font, &device);
    // Starting outside the picture on both sides lets the first hit set both values; bottom stays
    // -1 when nothing was drawn.
    int top = image.height();
    int bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (isReddish(image.pixel(x, y))) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    ASSERT_GE(bottom, 0) << "the text was drawn";
    // Capital letters reach from the baseline (start + ascent) up to the cap height.
    const double baseline = 40 + metrics.ascent();
    // bottom is the index of the last coloured row, so its lower edge lies at bottom + 1. H stands
    // flat on the baseline and has no descender to blur the comparison.
    EXPECT_NEAR(bottom + 1, baseline, 1.0);
    EXPECT_NEAR(top, baseline - metrics.capHeight(), 1.5);
    EXPECT_GE(top, 40);
}

TEST(ImageRenderer, TextStopsAfterFiveHundredCharacters)
{
    // Five hundred spaces run exactly to the left edge; what comes after them is visible only if drawn.
    QImage device(1, 1, QImage::Format_ARGB32);
    device.setDotsPerMeterX(2835);
    device.setDotsPerMeterY(2835);
    const QFontMetricsF metrics(ImageRenderer::markFont(3), &device);
    const QByteArray source = solidPng(300, 60);
    const auto drawn = [&](int spaces, int letters) {
        const QString text = QString(spaces, QLatin1Char(' ')) + QString(letters, QLatin1Char('W'));
        // Moves the text left by the width of 500 spaces, so the 501st character would begin at x
        // = 0. This holds only while the font measured here is the one drawn, hence a source small
        // enough for scale 3.
        const double start = -metrics.horizontalAdvance(QString(500, QLatin1Char(' ')));
        return reddishPixels(rendered(source, marks({mark(Kind::text, {start, 10}, {0, 0}, text)})));
    };
    EXPECT_EQ(drawn(500, 100), 0);
    // With 498 spaces, two W's fall within the limit. They start two spaces left of the picture,
    // and as a W is much wider than a space they reach into it.
    EXPECT_GT(drawn(498, 100), 0) << "the 499th and 500th characters show";
}

TEST(ImageRenderer, CropKeepsItsWholePixelsOfTheMarkedImage)
{
    const QByteArray source = ImageCodec::encodePNG(images::distinctPixels(100, 100));
    // The uncropped render is the reference, so the comparisons below test the cropping alone.
    const QImage whole = rendered(source, ImageEditRecipe{});
    // The area from -10 to 40 is cut to 0 to 40, so overlapping the edge is allowed as long as
    // something remains.
    QImage image = rendered(source, {{}, QRectF(-10, -10, 50, 50)});
    images::expectSamePixels(image, whole.copy(0, 0, 40, 40), "top-left corner", QImage::Format_ARGB32);
    // A negative size is turned round; fractional edges round outwards.
    image = rendered(source, {{}, QRectF(60.5, 70.2, -20, -10)});
    // x runs from 40.5 to 60.5 and widens to 40 to 61, which is 21 columns; y runs from 60.2 to
    // 70.2 and widens to 60 to 71, which is 11 rows.
    images::expectSamePixels(image, whole.copy(40, 60, 21, 11), "standardised", QImage::Format_ARGB32);

    // Marks come first: an arrow across the crop's edge is cut off with the picture.
    const ImageEditRecipe arrow = marks({mark(Kind::arrow, {10, 10}, {90, 90})});
    const QImage marked = rendered(source, arrow);
    // Mark coordinates refer to the full picture. Read as crop coordinates, the arrow would start
    // at (10, 10) of the cut piece instead of entering at its corner.
    image = rendered(source, {arrow.annotations, QRectF(50, 50, 50, 50)});
    images::expectSamePixels(image, marked.copy(50, 50, 50, 50), "marked, then cut", QImage::Format_ARGB32);
}
