/*
 * Checks the arithmetic behind the image viewer: how large an image is drawn, which zoom is shown,
 * how zoom steps and pinches move it, and where the image lies in its canvas. The canvas area
 * loses its margins to become the viewport, the viewport and the requested zoom give the geometry,
 * and the geometry's zoom gives the label. Scale is measured in points per image pixel and zoom in
 * device pixels per image pixel, so zoom is the scale times the display scale. No window is
 * needed, since the code under test takes plain numbers.
 */
#include "core/viewer/ImageViewportGeometry.h"
#include "core/viewer/ImageCanvasLayout.h"
#include "core/viewer/ImageZoomSteps.h"

#include <gtest/gtest.h>
#include <limits>

using namespace tessary;

namespace {

constexpr qreal nan = std::numeric_limits<qreal>::quiet_NaN();
constexpr qreal infinity = std::numeric_limits<qreal>::infinity();

// What a host sees for an area of the canvas: the geometry of its viewport and the zoom bar's label.
struct Shown {
    ImageViewportGeometry geometry;
    QString label;
};

// Takes the same path as a host. The label says "Fit" only when no zoom was requested, so an
// infinite or NaN zoom is fitted but labelled with the bare percentage.
Shown show(QSizeF source, std::optional<qreal> zoom, QSizeF area, qreal displayScale)
{
    const ImageViewportGeometry geometry(source, zoom, ImageCanvasLayout::viewportFor(area), displayScale);
    return {geometry, zoomLabelText(geometry.zoom(), !zoom.has_value())};
}

TEST(ImageViewportGeometry, FitsOrZoomsAsRequested)
{
    struct Case {
        const char* name;
        QSizeF source;
        std::optional<qreal> zoom;
        QSizeF area;
        qreal displayScale;
        qreal scale;
        qreal zoomShown;
        const char* label;
    };
    // An area of 1048 × 848 leaves a viewport of 1000 × 800. For 4000 × 3000 pixels the width
    // allows 0.25 and the height 0.267, and the smaller wins. Fitting stops at zoom 1, which is
    // scale 0.5 at display scale 2. A requested zoom is held between 0.05 and 8, while a fitted
    // one may go lower, down to 0.0001. An area of 48 or less counts as a viewport of one point,
    // giving 1/4000.
    const Case cases[] = {
        {"large at scale 2", {4000, 3000}, std::nullopt, {1048, 848}, 2, 0.25, 0.5, "Fit · 50%"},
        {"large at scale 1", {4000, 3000}, std::nullopt, {1048, 848}, 1, 0.25, 0.25, "Fit · 25%"},
        {"small is not enlarged", {400, 300}, std::nullopt, {1000, 800}, 2, 0.5, 1, "Fit · 100%"},
        {"tall is fitted by height", {500, 4000}, std::nullopt, {1048, 848}, 1, 0.2, 0.2, "Fit · 20%"},
        {"zoom above the range", {400, 300}, 20.0, {1000, 800}, 1, 8, 8, "800%"},
        {"zoom below the range", {400, 300}, 0.01, {1000, 800}, 1, 0.05, 0.05, "5%"},
        {"fixed zoom at scale 2", {400, 300}, 1.0, {1000, 800}, 2, 0.5, 1, "100%"},
        {"infinite zoom fits", {4000, 3000}, infinity, {1048, 848}, 1, 0.25, 0.25, "25%"},
        {"NaN zoom fits", {4000, 3000}, nan, {1048, 848}, 1, 0.25, 0.25, "25%"},
        {"empty source counts as one pixel", {0, 0}, std::nullopt, {1048, 848}, 1, 1, 1, "Fit · 100%"},
        {"NaN display scale counts as 1",
         {4000, 3000},
         std::nullopt,
         {1048, 848},
         nan,
         0.25,
         0.25,
         "Fit · 25%"},
        {"display scale below 1 counts as 1", {400, 300}, 2.0, {1000, 800}, 0.5, 2, 2, "200%"},
        {"area of 48 or less", {4000, 3000}, std::nullopt, {48, 30}, 1, 1.0 / 4000, 1.0 / 4000, "Fit · 0%"},
        {"huge source keeps the floor", {1e9, 1e9}, std::nullopt, {1048, 848}, 1, 0.0001, 0.0001, "Fit · 0%"},
    };
    for (const Case& c : cases) {
        const Shown shown = show(c.source, c.zoom, c.area, c.displayScale);
        EXPECT_DOUBLE_EQ(shown.geometry.scale(), c.scale) << c.name;
        EXPECT_DOUBLE_EQ(shown.geometry.zoom(), c.zoomShown) << c.name;
        EXPECT_EQ(shown.label, QString::fromUtf8(c.label)) << c.name;
    }
}

TEST(ImageViewportGeometry, DegenerateSidesCountAsOnePixel)
{
    // NaN and a negative number take the same path as zero, so later divisions have a usable size.
    const ImageViewportGeometry geometry({nan, -5}, 1.0, {100, 100}, 1);
    EXPECT_EQ(geometry.sourceSize(), QSizeF(1, 1));
    EXPECT_EQ(geometry.displaySize(), QSizeF(1, 1));
}

TEST(ImageViewportGeometry, DisplaySizeAndImagePoints)
{
    // The viewport would allow more, but fitting stops at zoom 1: at display scale 2 that is 0.5
    // points per pixel, and 400 × 300 becomes 200 × 150.
    const ImageViewportGeometry geometry({400, 300}, std::nullopt, {952, 752}, 2);
    EXPECT_EQ(geometry.displaySize(), QSizeF(200, 150));
    // Points are divided by the scale of 0.5 and held inside the image: 5000 ends at the bottom
    // edge, 300. A NaN coordinate becomes 0 and leaves the other one alone, where 10 gives 20.
    EXPECT_EQ(geometry.imagePoint({-10, 5000}), QPointF(0, 300));
    EXPECT_EQ(geometry.imagePoint({100, 75}), QPointF(200, 150));
    EXPECT_EQ(geometry.imagePoint({nan, 10}), QPointF(0, 20));
}

TEST(ImageViewportGeometry, EqualOnlyWhenAllNumbersAgree)
{
    const ImageViewportGeometry a({400, 300}, 1.0, {100, 100}, 1);
    // With a fixed zoom the viewport has no influence on the result, so a different one still
    // compares equal.
    EXPECT_EQ(a, ImageViewportGeometry({400, 300}, 1.0, {900, 900}, 1));
    EXPECT_NE(a, ImageViewportGeometry({400, 301}, 1.0, {100, 100}, 1));
    EXPECT_NE(a, ImageViewportGeometry({400, 300}, 1.0, {100, 100}, 2));
    EXPECT_NE(a, ImageViewportGeometry({400, 300}, 2.0, {100, 100}, 1));
}

TEST(ImageZoomSteps, StepsThroughTheTable)
{
    struct Case {
        qreal from;
        qreal in;
        qreal out;
    };
    // A zoom outside the table comes back to the nearest end in both directions: 20 gives 8, and
    // 0.01 gives 0.05.
    const Case cases[] = {
        {0.5, 0.75, 0.25},                      // the fitted 4000 × 3000 image at display scale 2
        {0.9995, 1.5, 0.75},                    // within 0.001 of a step counts as on it
        {1.0005, 1.5, 0.75}, {0.05, 0.1, 0.05}, // the ends stay put
        {8, 8, 6},           {0.01, 0.05, 0.05}, {20, 8, 8}, {0.3, 0.5, 0.25}, // between steps
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(steppedZoom(c.from, ZoomStep::in), c.in) << c.from;
        EXPECT_DOUBLE_EQ(steppedZoom(c.from, ZoomStep::out), c.out) << c.from;
    }
    // In all the way from the smallest zoom visits every step once, then out all the way back.
    qreal zoom = zoomSteps.front();
    for (size_t i = 1; i < zoomSteps.size(); ++i) {
        zoom = steppedZoom(zoom, ZoomStep::in);
        EXPECT_DOUBLE_EQ(zoom, zoomSteps[i]);
    }
    // The test reads i before lowering it, so the body runs from the last step but one down to
    // index 0 and the unsigned counter never wraps inside it.
    for (size_t i = zoomSteps.size() - 1; i-- > 0;) {
        zoom = steppedZoom(zoom, ZoomStep::out);
        EXPECT_DOUBLE_EQ(zoom, zoomSteps[i]);
    }
}

TEST(ImageZoomSteps, PinchScalesTheZoomItBeganAt)
{
    // The result is the product of the two numbers, held between 0.05 and 8: 10 × 2 is 20 and
    // becomes 8, and 0.001 × 2 becomes 0.05. Without a second number the first is used unchanged.
    EXPECT_DOUBLE_EQ(pinchedZoom(10, 2.0), 8);
    EXPECT_DOUBLE_EQ(pinchedZoom(0.001, 2.0), 0.05);
    EXPECT_DOUBLE_EQ(pinchedZoom(1.5, 0.5), 0.75);
    EXPECT_DOUBLE_EQ(pinchedZoom(3, std::nullopt), 3);
}

TEST(ImageZoomSteps, LabelTruncatesThePercentage)
{
    EXPECT_EQ(zoomLabelText(0.4567, true), QStringLiteral("Fit · 45%"));
    EXPECT_EQ(zoomLabelText(0.4567, false), QStringLiteral("45%"));
    // In binary floating point 0.57 × 100 comes out just under 57, and 0.29 × 100 just under 29.
    // Plain truncation would show 56% and 28%, so the label has to absorb that error.
    EXPECT_EQ(zoomLabelText(0.57, false), QStringLiteral("57%"));
    EXPECT_EQ(zoomLabelText(0.29, false), QStringLiteral("29%"));
    EXPECT_EQ(zoomLabelText(8, false), QStringLiteral("800%"));
}

TEST(ImageCanvasLayout, KeepsMarginsAndCentresSmallImages)
{
    struct Case {
        const char* name;
        QSizeF area;
        QSizeF display;
        qreal displayScale;
        QSizeF content;
        QPointF origin;
    };
    // The content is the larger of the area and the image plus 48, taken for each side separately.
    // The image is centred in it: 200 in 1000 leaves 400 on the left. An image of 20 in 101 leaves
    // 40.5, which moves to 41 at display scale 1 but stays at scale 2, where it is 81 whole device
    // pixels.
    const Case cases[] = {
        {"smaller than the area is centred", {1000, 800}, {200, 150}, 2, {1000, 800}, {400, 325}},
        {"larger scrolls with 24-point margins", {400, 300}, {1000, 2000}, 1, {1048, 2048}, {24, 24}},
        {"wider only", {400, 300}, {1000, 100}, 1, {1048, 300}, {24, 100}},
        {"fitted fills less than the area", {1048, 848}, {1000, 750}, 1, {1048, 848}, {24, 49}},
        {"odd centring lands on a device pixel", {101, 101}, {20, 20}, 1, {101, 101}, {41, 41}},
        {"half points are whole pixels at scale 2", {101, 101}, {20, 20}, 2, {101, 101}, {40.5, 40.5}},
    };
    for (const Case& c : cases) {
        const ImageCanvasLayout layout = ImageCanvasLayout::lay(c.area, c.display, c.displayScale);
        EXPECT_EQ(layout.contentSize, c.content) << c.name;
        EXPECT_EQ(layout.imageFrame, QRectF(c.origin, c.display)) << c.name;
    }
    EXPECT_EQ(ImageCanvasLayout::viewportFor({1048, 848}), QSizeF(1000, 800));
}

} // namespace
