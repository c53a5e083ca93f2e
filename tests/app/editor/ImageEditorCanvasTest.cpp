/*
 * Checks what the editor's canvas really paints, by sending mouse events to it and reading pixels
 * from a grab of its viewport. The fixture shows a plain white picture at one view point per
 * source pixel, so source positions turn into viewport positions by adding an offset. The test
 * makes a crop, leaves a second drag unfinished, and measures the dashes of both outlines along
 * their top edges.
 */
#include "app/editor/ImageEditorCanvas.h"
#include "app/editor/ImageEditorView.h"
#include "app/widgets/AppAccentColor.h"
#include "core/lifecycle/ApplicationActivity.h"
#include "support/EventLoop.h"
#include "support/ImageStoreTestFiles.h"
#include "support/QtPrinting.h"
#include "support/TemporaryFolder.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace tessary::test {
namespace {

// The lengths of the runs of one colour and of anything else along a row, from x onwards, starting with
// the colour; stops after count runs.
QList<int> runsAlong(const QImage& image, int y, int x, int count, QRgb colour)
{
    QList<int> runs;
    // Counting starts in the colour, so a row that begins with something else gives 0 as its first
    // run. For pixels A A B B B A with colour A and count 2 the result is {2, 3}.
    bool inColour = true;
    int length = 0;
    for (; x < image.width() && runs.size() < count; ++x) {
        // The mask drops the alpha byte, so just red, green and blue are compared.
        const bool matches = (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
        if (matches == inColour) {
            ++length;
            continue;
        }
        runs.append(length);
        inColour = matches;
        length = 1;
    }
    // A run is added when the next one starts, so one that reaches the image's edge is left out.
    return runs;
}

class ImageEditorCanvasTest : public ::testing::Test {
protected:
    TemporaryFolder folder;
    // Declared before the view, so it is destroyed after the view that was given it.
    ApplicationActivity activity;
    std::unique_ptr<ImageEditorView> view;

    void SetUp() override
    {
        LibraryItem item{.id = u"AAAAAAAA-0000-4000-8000-000000000001"_s, .title = u"white"_s};
        item.url = folder.file(u"white.png"_s);
        item.width = 200;
        item.height = 150;
        // White everywhere, so any accent or orange pixel found later was drawn by the canvas.
        writeFile(*item.url, pngOf(200, 150, qRgb(255, 255, 255)));
        view = std::make_unique<ImageEditorView>(ImageEditorSession::Inputs{.item = item, .embedded = true},
                                                 activity);
        view->resize(700, 600);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        ASSERT_TRUE(waitUntil([&] { return view->session().isLoaded(); }));
        // One view point per source pixel, whatever the fit would be.
        view->parts().canvas->setZoom(1.0);
        // at() adds source positions without scaling them, which is right at scale 1 alone, so the
        // tests must not start earlier.
        ASSERT_TRUE(waitUntil([&] { return view->parts().canvas->viewportGeometry().scale() == 1; }));
    }

    QWidget* viewport() const { return view->parts().canvas->imageArea()->viewport(); }
    QPoint at(QPointF source) const
    {
        // If the picture's frame starts at (250, 225), source (20, 20) is viewport point (270,
        // 245).
        return (view->parts().canvas->imageArea()->imageFrame().topLeft() + source).toPoint();
    }
};

TEST_F(ImageEditorCanvasTest, TheCropOutlineAndTheLiveRectangleAreDashedOverThePicture)
{
    view->session().setTool(ImageEditTool::crop);
    const QPoint cropFrom = at({20, 20});
    const QPoint cropTo = at({170, 120});
    // The events go to the scroll area's viewport, the widget whose coordinates at() returns.
    QTest::mousePress(viewport(), Qt::LeftButton, {}, cropFrom);
    QTest::mouseMove(viewport(), cropTo);
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, cropTo);
    ASSERT_TRUE(view->session().recipe().crop.has_value());

    // A drag under way: the live rectangle, whatever the tool.
    view->session().setTool(ImageEditTool::arrow);
    const QPoint liveFrom = at({40, 60});
    const QPoint liveTo = at({150, 100});
    QTest::mousePress(viewport(), Qt::LeftButton, {}, liveFrom);
    QTest::mouseMove(viewport(), liveTo);
    // The button is still down here; the live rectangle has to be grabbed before the release ends
    // the drag.
    ASSERT_TRUE(view->session().dragStart().has_value());

    // Viewport points are used as pixel positions in this image, which needs a device pixel ratio
    // of 1.
    const QImage shot = viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb accent = appAccentColor(view->palette()).rgb();
    // The 2-point pen straddles the edge: the row just inside it is drawn.
    const QList<int> crop = runsAlong(shot, cropFrom.y(), cropFrom.x() + 1, 6, accent);
    // The first run is dropped, as its length depends on where the dash pattern starts. The rest
    // alternates gaps of 4 and dashes of 7 pixels.
    EXPECT_EQ(crop.mid(1), (QList<int>{4, 7, 4, 7, 4}));
    const QList<int> live = runsAlong(shot, liveFrom.y(), liveFrom.x() + 1, 6, qRgb(255, 149, 0));
    // Here gaps of 3 alternate with dashes of 4, so the two outlines are told apart by pattern as
    // well as by colour.
    EXPECT_EQ(live.mid(1), (QList<int>{3, 4, 3, 4, 3}));
    // Inside, the picture itself, without interpolation.
    EXPECT_EQ(shot.pixel(at({100, 110})) & 0xFFFFFF, 0xFFFFFFu);

    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, liveTo);
    EXPECT_FALSE(view->session().dragStart().has_value());
    const QImage after = viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // A row without orange gives just {0}: the first pixel ends the empty run, and the rest
    // reaches the edge uncounted. Dashes would give far more runs.
    EXPECT_TRUE(runsAlong(after, liveFrom.y(), liveFrom.x() + 1, 6, qRgb(255, 149, 0)).size() < 3);
}

} // namespace
} // namespace tessary::test
