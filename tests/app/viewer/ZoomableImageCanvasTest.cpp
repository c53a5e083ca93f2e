/*
 * Drives the canvas through its zoom bar, menu, wheel and pinch, then reads back the zoom, the
 * label and the pixels on screen. A zoom of nullopt means the picture is fitted; a number is a
 * zoom that was asked for, and it may lie outside the 5% to 800% that are shown. The geometry
 * tests rely on a margin of 24 pixels round the picture, and sizes are chosen so that scales and
 * edges come out exact.
 */
#include "app/viewer/ZoomableImageCanvas.h"

#include "app/viewer/ImageCanvasArea.h"
#include "support/EventLoop.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <vector>

namespace tessary {
namespace {

QImage filled(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// One-pixel cells of black and white: nearest-neighbour drawing keeps them pure, any blending greys them.
QImage checkerboard(int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            image.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    return image;
}

class ZoomableImageCanvasTest : public ::testing::Test {
protected:
    ZoomableImageCanvas canvas;
    std::vector<std::optional<qreal>> written;

    void SetUp() override
    {
        QObject::connect(&canvas, &ZoomableImageCanvas::zoomChanged,
                         [this](std::optional<qreal> zoom) { written.push_back(zoom); });
        canvas.show();
    }

    ImageCanvasArea& area() { return *canvas.imageArea(); }

    // Sizes the canvas so that its image area (without scroll bars) has exactly this size.
    void sizeImageArea(QSize size)
    {
        // The bars round the image area take a fixed amount, so the wanted size plus that
        // difference is what the canvas needs.
        const QSize extra = canvas.size() - area().size();
        canvas.resize(size + extra);
        QApplication::processEvents();
        ASSERT_EQ(area().maximumViewportSize(), size);
    }

    QAbstractButton& button(const QString& name)
    {
        for (QAbstractButton* candidate : canvas.findChildren<QAbstractButton*>()) {
            // Matches the whole string, so "Fit" does not find the zoom level button while that
            // reads "Fit · 25%"; when two buttons match, the first found wins.
            if (candidate->accessibleName() == name || candidate->text() == name)
                return *candidate;
        }
        // A reference has to be returned, and the ASSERT macros work only in functions returning
        // void, so a missing button throws.
        throw std::runtime_error("no button " + name.toStdString());
    }

    void chooseFromZoomMenu(const QString& title)
    {
        for (QAction* action : button(QStringLiteral("Zoom level")).findChild<QMenu*>()->actions()) {
            if (action->text() == title) {
                action->trigger();
                return;
            }
        }
        FAIL() << "no menu item " << title.toStdString();
    }

    QString label() { return button(QStringLiteral("Zoom level")).text(); }

    QImage grab()
    {
        QApplication::processEvents();
        return area().viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    QRgb background() { return area().viewport()->palette().color(QPalette::Mid).rgb(); }

    void wheel(QPoint angle, Qt::KeyboardModifiers modifiers)
    {
        const QPointF centre = QRectF(area().viewport()->rect()).center();
        // The pixel delta is empty, so only the angle counts: 120 is one notch of an ordinary
        // wheel, and a positive y turns away from the user.
        QWheelEvent event(centre, area().viewport()->mapToGlobal(centre), QPoint(), angle, Qt::NoButton,
                          modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(area().viewport(), &event);
    }

    void nativeGesture(Qt::NativeGestureType type, qreal value)
    {
        const QPointF centre = QRectF(area().viewport()->rect()).center();
        QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, centre, centre,
                                  area().viewport()->mapToGlobal(centre), value, QPointF());
        QApplication::sendEvent(area().viewport(), &event);
    }
};

TEST_F(ZoomableImageCanvasTest, ZoomBarStepsFromTheFittedZoomAndBackToFit)
{
    // The library's recorded size counts, not the decoded image's.
    canvas.setImage(filled({400, 300}, Qt::darkCyan), {4000, 3000});
    sizeImageArea({1048, 848});
    // With 24 pixels of margin on each side, the width allows (1048 - 48) / 4000 = 0.25 and the
    // height (848 - 48) / 3000 = 0.27; the smaller one is the fit.
    EXPECT_EQ(label(), QStringLiteral("Fit · 25%"));
    EXPECT_DOUBLE_EQ(canvas.effectiveZoom(), 0.25);

    button(QStringLiteral("Zoom in")).click();
    EXPECT_EQ(canvas.zoom(), 0.5);
    EXPECT_EQ(label(), QStringLiteral("50%"));
    button(QStringLiteral("Zoom out")).click();
    // 0.25 now counts as a chosen zoom although it equals the fit, so the label loses its Fit
    // prefix.
    EXPECT_EQ(canvas.zoom(), 0.25);
    EXPECT_EQ(label(), QStringLiteral("25%"));
    button(QStringLiteral("100%")).click();
    EXPECT_EQ(label(), QStringLiteral("100%"));
    button(QStringLiteral("Fit")).click();
    EXPECT_EQ(canvas.zoom(), std::nullopt);
    EXPECT_EQ(label(), QStringLiteral("Fit · 25%"));
    // Setting the picture and resizing the canvas wrote nothing; just the four clicks did.
    EXPECT_EQ(written, (std::vector<std::optional<qreal>>{0.5, 0.25, 1.0, std::nullopt}));

    chooseFromZoomMenu(QStringLiteral("800%"));
    EXPECT_EQ(label(), QStringLiteral("800%"));
    EXPECT_FALSE(button(QStringLiteral("Zoom in")).isEnabled());
    EXPECT_TRUE(button(QStringLiteral("Zoom out")).isEnabled());
    chooseFromZoomMenu(QStringLiteral("Fit to Window"));
    EXPECT_EQ(label(), QStringLiteral("Fit · 25%"));
    EXPECT_EQ(canvas.zoom(), std::nullopt);
}

TEST_F(ZoomableImageCanvasTest, RequestedZoomOutsideTheRangeIsShownClampedAndKept)
{
    canvas.setImage(filled({40, 30}, Qt::darkCyan), {400, 300});
    sizeImageArea({600, 500});
    canvas.setZoom(20.0);
    EXPECT_EQ(label(), QStringLiteral("800%"));
    // The value asked for is kept as it is; only the display is limited. The next step starts from
    // the limited zoom, so a step in from 20 gives 8.
    EXPECT_EQ(canvas.zoom(), 20.0);
    EXPECT_FALSE(button(QStringLiteral("Zoom in")).isEnabled());
    canvas.stepZoom(ZoomStep::in);
    EXPECT_EQ(canvas.zoom(), 8.0);
    canvas.setZoom(0.01);
    EXPECT_EQ(label(), QStringLiteral("5%"));
    EXPECT_FALSE(button(QStringLiteral("Zoom out")).isEnabled());
    EXPECT_TRUE(button(QStringLiteral("Zoom in")).isEnabled());
    button(QStringLiteral("Zoom in")).click();
    // From 0.01, shown as 5%, the next level up is 10%.
    EXPECT_EQ(canvas.zoom(), 0.1);
}

TEST_F(ZoomableImageCanvasTest, CtrlWheelZoomsPerNotchAndPlainWheelScrolls)
{
    canvas.setImage(filled({400, 300}, Qt::darkCyan), {4000, 3000});
    sizeImageArea({1048, 848});
    wheel({0, 120}, Qt::ControlModifier);
    EXPECT_EQ(canvas.zoom(), 0.5);
    wheel({0, 60}, Qt::ControlModifier);
    // Half a notch changes nothing yet, but it is remembered: the next 60 completes 120 and steps
    // to 0.75.
    EXPECT_EQ(canvas.zoom(), 0.5);
    wheel({0, 60}, Qt::ControlModifier);
    EXPECT_EQ(canvas.zoom(), 0.75);
    wheel({0, -240}, Qt::ControlModifier);
    // Two notches in one event are two steps: 0.75 to 0.5 to 0.25.
    EXPECT_EQ(canvas.zoom(), 0.25);

    canvas.setZoom(1.0);
    const int before = area().verticalScrollBar()->value();
    wheel({0, -120}, Qt::NoModifier);
    EXPECT_GT(area().verticalScrollBar()->value(), before);
    EXPECT_EQ(canvas.zoom(), 1.0);
}

TEST_F(ZoomableImageCanvasTest, PinchStartsFromTheFittedZoomAndIsClamped)
{
    canvas.setImage(filled({400, 300}, Qt::darkCyan), {4000, 3000});
    sizeImageArea({1048, 848});
    nativeGesture(Qt::BeginNativeGesture, 0);
    nativeGesture(Qt::ZoomNativeGesture, 0.5);
    // Each event multiplies the current zoom by 1 plus its value: 0.25 × 1.5 = 0.375, then 0.375 ×
    // 2 = 0.75.
    EXPECT_DOUBLE_EQ(canvas.zoom().value_or(-1), 0.375);
    nativeGesture(Qt::ZoomNativeGesture, 1);
    EXPECT_DOUBLE_EQ(canvas.zoom().value_or(-1), 0.75);
    nativeGesture(Qt::EndNativeGesture, 0);

    nativeGesture(Qt::BeginNativeGesture, 0);
    nativeGesture(Qt::ZoomNativeGesture, 99);
    EXPECT_DOUBLE_EQ(canvas.zoom().value_or(-1), 8);
    nativeGesture(Qt::EndNativeGesture, 0);
    nativeGesture(Qt::BeginNativeGesture, 0);
    nativeGesture(Qt::ZoomNativeGesture, -0.999);
    EXPECT_DOUBLE_EQ(canvas.zoom().value_or(-1), 0.05);
    nativeGesture(Qt::EndNativeGesture, 0);
}

TEST_F(ZoomableImageCanvasTest, LargeImageKeepsMarginsAtBothEndsOfItsScroll)
{
    const QColor red(200, 30, 30);
    canvas.setImage(filled({900, 500}, red), {900, 500});
    sizeImageArea({600, 300});
    canvas.setZoom(1.0);
    QImage shown = grab();
    EXPECT_EQ(shown.pixel(23, 30), background());
    EXPECT_EQ(shown.pixel(30, 23), background());
    EXPECT_EQ(shown.pixel(24, 24), red.rgb());

    area().horizontalScrollBar()->setValue(area().horizontalScrollBar()->maximum());
    area().verticalScrollBar()->setValue(area().verticalScrollBar()->maximum());
    shown = grab();
    // Scroll bars may have taken room, so the far edge is measured from the actual viewport and
    // not from 600 by 300.
    const QSize viewport = area().viewport()->size();
    EXPECT_EQ(shown.pixel(viewport.width() - 25, viewport.height() - 25), red.rgb());
    EXPECT_EQ(shown.pixel(viewport.width() - 24, viewport.height() - 30), background());
    EXPECT_EQ(shown.pixel(viewport.width() - 30, viewport.height() - 24), background());
}

TEST_F(ZoomableImageCanvasTest, SmallImageIsCentredAtItsOwnSize)
{
    const QColor red(200, 30, 30);
    canvas.setImage(filled({100, 80}, red), {100, 80});
    sizeImageArea({600, 300});
    // The room would allow a larger scale, 552 / 100 and 252 / 80, but fit does not go above 100%.
    EXPECT_EQ(label(), QStringLiteral("Fit · 100%"));
    const QImage shown = grab();
    // Centred, the picture covers columns 250 to 349, as (600 - 100) / 2 = 250, and rows 110 to
    // 189, as (300 - 80) / 2 = 110.
    EXPECT_EQ(shown.pixel(250, 110), red.rgb());
    EXPECT_EQ(shown.pixel(349, 189), red.rgb());
    EXPECT_EQ(shown.pixel(249, 150), background());
    EXPECT_EQ(shown.pixel(350, 150), background());
    EXPECT_EQ(shown.pixel(300, 109), background());
    EXPECT_EQ(shown.pixel(300, 190), background());
}

TEST_F(ZoomableImageCanvasTest, MagnifiedPixelsStaySharp)
{
    const QImage source = checkerboard(8);
    canvas.setImage(source, {8, 8});
    sizeImageArea({600, 300});
    for (qreal zoom : {1.0, 3.0, 4.0, 8.0}) {
        canvas.setZoom(zoom);
        const QImage shown = grab();
        const QRect frame = area().imageFrame().toRect();
        ASSERT_EQ(frame.size(), QSize(8, 8) * zoom);
        for (int y = 0; y < frame.height(); ++y) {
            for (int x = 0; x < frame.width(); ++x) {
                // Each source pixel becomes a square block: at zoom 3, columns 3 to 5 all show
                // source column 1.
                const QRgb expected = source.pixel(int(x / zoom), int(y / zoom));
                ASSERT_EQ(shown.pixel(frame.x() + x, frame.y() + y), expected)
                    << "zoom " << zoom << " at " << x << "," << y;
            }
        }
    }
}

TEST_F(ZoomableImageCanvasTest, ReducedImageIsDrawnSmoothly)
{
    canvas.setImage(checkerboard(64), {64, 64});
    sizeImageArea({600, 300});
    canvas.setZoom(0.5);
    // Each drawn pixel covers four cells, two black and two white, so its grey should lie near
    // 127; plain picking of pixels would give pure black or white.
    const auto allGrey = [&] {
        const QImage shown = grab();
        const QRect frame = area().imageFrame().toRect();
        if (frame.size() != QSize(32, 32))
            return false;
        for (int y = frame.top(); y <= frame.bottom(); ++y) {
            for (int x = frame.left(); x <= frame.right(); ++x) {
                const int level = qGray(shown.pixel(x, y));
                if (level < 100 || level > 155)
                    return false;
            }
        }
        return true;
    };
    // Polled with a fresh grab each time, so a smooth version that comes after the first paint
    // still passes.
    EXPECT_TRUE(test::waitUntil(allGrey));
}

TEST_F(ZoomableImageCanvasTest, DrawnContentFillsTheFrameOfItsGeometry)
{
    std::vector<QRectF> frames;
    canvas.setContent(
        [&](QPainter& painter, const QRectF& frame, const QRectF&, const ImageViewportGeometry& geometry) {
            EXPECT_EQ(frame.size(), geometry.displaySize());
            frames.push_back(frame);
            painter.fillRect(frame, Qt::blue);
        },
        {1200, 400});
    sizeImageArea({648, 348});
    EXPECT_EQ(label(), QStringLiteral("Fit · 50%"));
    const QImage shown = grab();
    // The area may be painted more than once while it is resized; the last frame belongs to the
    // grabbed picture.
    ASSERT_FALSE(frames.empty());
    // Scale (648 - 48) / 1200 = 0.5 gives 600 by 200, placed at x = 24 and at y = (348 - 200) / 2
    // = 74.
    EXPECT_EQ(frames.back(), QRectF(24, 74, 600, 200));
    EXPECT_EQ(shown.pixel(24, 74), QColor(Qt::blue).rgb());
    EXPECT_EQ(shown.pixel(623, 273), QColor(Qt::blue).rgb());
    EXPECT_EQ(shown.pixel(23, 74), background());
    EXPECT_EQ(shown.pixel(24, 73), background());
}

} // namespace
} // namespace tessary
