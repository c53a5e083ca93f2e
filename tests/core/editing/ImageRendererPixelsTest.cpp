/*
 * Renders recipes with ImageRenderer and compares the decoded PNG, byte for byte, with pixels
 * drawn separately through QPainter. variedSources and variedMarks supply pictures and marks,
 * referencePixels draws the expected result with referenceMark, and expectSameBytes compares the
 * two. The reference takes markScale, markFont and clippedRect from ImageRenderer, so the
 * comparison covers drawing, colour conversion and encoding rather than those helpers. A second
 * test sends edits through ImageStore, with one edit built on the file of another.
 */
#include "core/editing/ImageRenderer.h"

#include "core/image/ImageCodec.h"
#include "core/library/StoredImage.h"
#include "core/library/store/ImageStore.h"
#include "support/CraftedImages.h"
#include "support/ImageFixtures.h"
#include "support/TemporaryFolder.h"
#include "support/TestValues.h"

#include <QColorSpace>
#include <QFile>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <string>

// The renderer draws straight onto the decoded picture and writes it without a conversion where it
// can. These tests hold it to a reference that converts the whole picture to a premultiplied bitmap,
// draws there and converts it back, and compare every pixel.

using namespace tessary;
namespace images = tessary::test::images;

// Named, as the files of a test program are compiled together.
namespace rendererPixels {

using Kind = ImageAnnotation::Kind;

// Changes the painter's pen, brush, hints and composition mode without putting them back, so the
// caller has to save and restore around each call.
void referenceMark(QPainter& painter, const ImageAnnotation& mark, QSize size, double s)
{
    const QColor colour = QColor::fromRgbF(0.95f, 0.20f, 0.12f, 1.0f);
    switch (mark.kind) {
    case Kind::rectangle: {
        // The result is dereferenced unchecked, so the mark must overlap the picture. The clipping
        // comes before the outline, which makes a rectangle running past an edge show its stroke
        // along that edge.
        const QRect clipped = *ImageRenderer::clippedRect(mark.rect(), size);
        // A pen is centred on its path, so moving the path in by half the stroke keeps the stroke
        // inside the rectangle. With s = 4, a rectangle 30 wide gets a path 26 wide, and the
        // stroke spans 30 again.
        const QRectF outline = QRectF(clipped).adjusted(s / 2, s / 2, -s / 2, -s / 2);
        // A rectangle no wider or no taller than one stroke has no room for such a path and is
        // filled solid.
        if (outline.width() <= 0 || outline.height() <= 0) {
            painter.fillRect(QRectF(clipped), colour);
            return;
        }
        painter.setPen(QPen(colour, s, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(outline);
        return;
    }
    case Kind::text: {
        const QFont font = ImageRenderer::markFont(s);
        painter.setFont(font);
        painter.setPen(colour);
        // drawText places the baseline at the given point, while a mark's start is the top of its
        // text, so the ascent is added. The metrics are taken for the painted device, whose
        // resolution can affect them.
        const double ascent = QFontMetricsF(font, painter.device()).ascent();
        painter.drawText(QPointF(mark.start.x(), mark.start.y() + ascent), mark.text);
        return;
    }
    case Kind::redact:
        // Without antialiasing the edge pixels are fully covered, and Source mode replaces what
        // was there, alpha included. Blending at the edges would leave traces of the hidden
        // picture.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(*ImageRenderer::clippedRect(mark.rect(), size), QColor(0, 0, 0, 255));
        return;
    case Kind::arrow: {
        // For an arrow whose start and end coincide, atan2(0, 0) is 0, so its head points to the
        // right.
        const double angle = std::atan2(mark.end.y() - mark.start.y(), mark.end.x() - mark.start.x());
        const double head = 4 * s;
        constexpr double halfAngle = std::numbers::pi / 6;
        painter.setPen(QPen(colour, s, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        painter.drawLine(mark.start, mark.end);
        // The two sides from the tip are 4s long and 30 degrees off the shaft, so the back edge is
        // 2 × 4s × sin 30° = 4s as well: an equilateral head.
        const QPolygonF triangle{
            mark.end,
            mark.end - head * QPointF(std::cos(angle - halfAngle), std::sin(angle - halfAngle)),
            mark.end - head * QPointF(std::cos(angle + halfAngle), std::sin(angle + halfAngle)),
        };
        // An outline would enlarge the head beyond its three points, so it is filled without a
        // pen.
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawPolygon(triangle, Qt::WindingFill);
        return;
    }
    }
}

// The whole picture in a premultiplied sRGB bitmap, every mark drawn on it, the crop cut out, and the
// result in straight RGBA: the pixels a rendered PNG must hold. For recipes that draw (texts of up to
// 500 characters, marks within the picture).
QImage referencePixels(QByteArrayView bytes, const ImageEditRecipe& recipe)
{
    QImage source = ImageCodec::decode(bytes);
    const QColorSpace srgb(QColorSpace::SRgb);
    // A picture without a colour space is taken as sRGB already and keeps its values.
    if (source.colorSpace().isValid() && source.colorSpace() != srgb)
        source.convertToColorSpace(srgb);
    QImage bitmap = source.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    // 2835 dots per metre is 72 dots per inch (2835 × 0.0254 ≈ 72.0), where a point equals a
    // pixel. It is set before the painter starts, as text is laid out for the device's resolution.
    bitmap.setDotsPerMeterX(2835);
    bitmap.setDotsPerMeterY(2835);
    {
        // The scale comes from the whole picture, so a crop does not change the thickness of
        // marks.
        const double s = ImageRenderer::markScale(bitmap.size());
        // The enclosing block ends the painter before the bitmap is copied or converted below.
        QPainter painter(&bitmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        for (const ImageAnnotation& mark : recipe.annotations) {
            painter.save();
            referenceMark(painter, mark, bitmap.size(), s);
            painter.restore();
        }
    }
    // The crop comes after the marks, whose coordinates refer to the uncropped picture. It may
    // have a negative width or height, which normalized() turns round before clipping.
    if (recipe.crop)
        bitmap = bitmap.copy(*ImageRenderer::clippedRect(recipe.crop->normalized(), bitmap.size()));
    return bitmap.convertToFormat(QImage::Format_RGBA8888);
}

// Every byte of every pixel, reporting the first that differs.
void expectSameBytes(const QImage& actual, const QImage& expected, const std::string& label)
{
    // The pointer steps below assume four bytes per pixel, and equal sizes keep the reads of
    // expected within its rows. A failed ASSERT leaves just this function, so the caller goes on
    // with its next case.
    ASSERT_EQ(actual.format(), QImage::Format_RGBA8888) << label;
    ASSERT_EQ(actual.size(), expected.size()) << label;
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x) {
            const auto* a = actual.constScanLine(y) + 4 * x;
            const auto* e = expected.constScanLine(y) + 4 * x;
            ASSERT_TRUE(std::equal(a, a + 4, e))
                << label << ": pixel " << x << "," << y << " is " << int(a[0]) << " " << int(a[1]) << " "
                << int(a[2]) << " " << int(a[3]) << ", expected " << int(e[0]) << " " << int(e[1]) << " "
                << int(e[2]) << " " << int(e[3]);
        }
}

// A screenshot-like picture: flat panels, sharp dark strokes and a noisy area.
QImage screenshot(int width, int height)
{
    QImage image = images::noise(width, height, 99).convertToFormat(QImage::Format_RGB888);
    QPainter painter(&image);
    // The panel covers the left two thirds, so the noise stays visible in the right third, below
    // the dark bar.
    painter.fillRect(0, 0, width * 2 / 3, height, QColor(236, 236, 240));
    painter.fillRect(0, 0, width, 18, QColor(40, 44, 52));
    // The stroke length varies with the row. At a width of 300, the row at y = 30 gets 20 + 210 %
    // 150 = 80 pixels.
    for (int y = 30; y < height - 10; y += 13)
        painter.fillRect(10, y, 20 + (y * 7) % (width / 2), 3, QColor(20, 20, 20));
    return image;
}

ImageAnnotation mark(Kind kind, QPointF start, QPointF end, const QString& text = {})
{
    return ImageAnnotation{kind, start, end, text};
}

// Every kind of mark, overlapping one another and running over each edge of a 300 × 200 picture.
QList<ImageAnnotation> variedMarks()
{
    // Order matters, as later marks cover earlier ones: the first redaction lands on the
    // overlapping text, and the next arrow then crosses that redaction. The list also holds an
    // arrow of no length and a rectangle 1.5 wide.
    return {
        mark(Kind::rectangle, {20.3, 15.7}, {140.6, 90.2}),
        mark(Kind::arrow, {-30, -20}, {120, 70}),
        mark(Kind::text, {60, 40}, {}, "Overlapping text ÅÉ → 42"),
        mark(Kind::redact, {100.5, 60.5}, {160.2, 110.9}),
        mark(Kind::arrow, {150, 100}, {90, 50}),
        mark(Kind::rectangle, {250, 150}, {340, 230}),
        mark(Kind::rectangle, {5, 120}, {6.5, 180}),
        mark(Kind::text, {230, 185}, {}, "Runs off the edge"),
        mark(Kind::redact, {-10, 190}, {40, 260}),
        mark(Kind::arrow, {290, 10}, {310, -5}),
        mark(Kind::text, {-25, 100}, {}, "Starts outside"),
        mark(Kind::arrow, {200, 150}, {200, 150}),
        mark(Kind::rectangle, {180.5, 20.5}, {280.5, 120.5}),
        mark(Kind::arrow, {170, 30}, {295, 115}),
    };
}

// Gives an empty array if the file cannot be opened.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Source {
    std::string label;
    QByteArray bytes;
};

std::vector<Source> variedSources()
{
    const QImage picture = screenshot(300, 200);
    QImage translucent = picture.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 100; ++x) {
            QColor c = translucent.pixelColor(x, y);
            // The sum of x and y runs from 0 to 298 here, so the alpha takes every value from 0 to
            // 255 and then wraps.
            c.setAlpha((x + y) % 256);
            translucent.setPixelColor(x, y, c);
        }
    QImage displayP3 = picture;
    // This tags the pixels as Display P3 without changing their values, so conversion to sRGB has
    // real work to do.
    displayP3.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    // Stored 200 × 300 and turned a quarter clockwise on decoding: 300 × 200 upright.
    QTransform quarterBack;
    // The turn is counter-clockwise, to be undone by the orientation of 6 stored in the JPEG.
    quarterBack.rotate(-90);
    return {
        {"opaque RGB PNG", images::pngOf(picture)},
        {"opaque RGBA PNG, as an earlier edit is",
         images::pngOf(picture.convertToFormat(QImage::Format_RGBA8888))},
        {"PNG with transparent and translucent pixels", images::pngOf(translucent)},
        {"PNG in Display P3", ImageCodec::encodePNG(displayP3)},
        {"gray PNG", images::pngOf(picture.convertToFormat(QImage::Format_Grayscale8))},
        {"16-bit PNG", ImageCodec::encodePNG(picture.convertToFormat(QImage::Format_RGBX64))},
        {"JPEG turned upright",
         images::jpegBytes(picture.transformed(quarterBack), 90, images::exifWithOrientation(6, false))},
    };
}

} // namespace rendererPixels

TEST(ImageRendererPixels, EveryRecipeOverEverySourceMatchesTheWholePictureReference)
{
    using namespace rendererPixels;
    // The second crop has a negative size and normalises to x 70.5 to 250.5 and y 49.5 to 170.2.
    // The last one reaches over three edges and is clipped to 300 × 50.
    const struct {
        std::string label;
        ImageEditRecipe recipe;
    } recipes[] = {
        {"no marks", {}},
        {"varied marks", {variedMarks(), std::nullopt}},
        {"varied marks, then a crop", {variedMarks(), QRectF(250.5, 170.2, -180, -120.7)}},
        {"a crop over the edges", {{}, QRectF(-20, 150, 400, 100)}},
    };
    for (const Source& source : variedSources()) {
        // The marks are placed for an upright 300 × 200 picture, so this also shows that the JPEG
        // was turned on decoding.
        ASSERT_EQ(ImageCodec::decode(source.bytes).size(), QSize(300, 200)) << source.label;
        for (const auto& r : recipes) {
            const std::string label = source.label + ", " + r.label;
            const ImageRenderer::Rendered rendered = ImageRenderer::renderWithSize(source.bytes, r.recipe);
            const QImage pixels = ImageCodec::decode(rendered.png);
            EXPECT_EQ(rendered.size, pixels.size()) << label;
            EXPECT_EQ(pixels.colorSpace(), QColorSpace(QColorSpace::SRgb)) << label;
            // Both sides decode the same source bytes, so even the lossy JPEG has to match
            // exactly.
            expectSameBytes(pixels, referencePixels(source.bytes, r.recipe), label);
        }
    }
}

TEST(ImageRendererPixels, SavedEditsDecodeToTheReferencePixels)
{
    using namespace rendererPixels;
    test::TemporaryFolder folder;
    // The folder is declared before the store, so it is destroyed after it.
    ImageStore store(folder.file("Library"));
    const QByteArray original = images::pngOf(screenshot(300, 200));
    const StoredImage item = store.saveImage(original, "png", test::kMay2024, std::nullopt);

    const ImageEditRecipe first{variedMarks(), std::nullopt};
    const StoredImage once = store.saveEditedImage(item.id, item.revisionID.text(), first);
    // The saved bytes are kept because they are the source for the second edit's reference.
    const QByteArray onceBytes = readFile(once.url);
    expectSameBytes(ImageCodec::decode(onceBytes), referencePixels(original, first), "first edit");

    // The second edit is drawn over the first one's file, a PNG with alpha.
    const ImageEditRecipe second{
        {mark(Kind::arrow, {280, 190}, {20, 30}), mark(Kind::text, {150, 150}, {}, "Again")},
        QRectF(10, 10, 250, 170)};
    // The item keeps its id, but the edit names the revision it builds on, which is now the first
    // edit's and not the original's.
    const StoredImage twice = store.saveEditedImage(item.id, once.revisionID.text(), second);
    expectSameBytes(ImageCodec::decode(readFile(twice.url)), referencePixels(onceBytes, second),
                    "second edit");
}
