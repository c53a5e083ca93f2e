/*
 * Checks region capture at two levels: the selection arithmetic by itself, and the screen-covering
 * overlay driven by simulated mouse and keyboard input. The arithmetic takes press, drag and
 * release points measured from the top left and answers a rectangle measured from the bottom left,
 * or nothing. The overlay tests give select a screen, a frozen picture, a stop token and a
 * callback, then act on the panel it opens. Their callbacks count calls, because a selection must
 * be answered exactly once, whether it ends by a drag, a key, a stop or a newer selection.
 */
#include "app/capture/RegionSelector.h"
#include "app/capture/RegionSelection.h"
#include "app/capture/SelectionView.h"
#include "platform/x11/X11Fixture.h"
#include "support/EventLoop.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <stop_token>

namespace tessary::test {
namespace {

// Turns an answer into text, so that a missing rectangle and a wrong one are both caught by one
// string comparison and can be read in the failure message. Whole numbers print without decimals.
std::string text(const std::optional<QRectF>& rect)
{
    if (!rect)
        return "none";
    return QStringLiteral("(%1, %2, %3, %4)")
        .arg(rect->x())
        .arg(rect->y())
        .arg(rect->width())
        .arg(rect->height())
        .toStdString();
}

TEST(RegionSelection, AnswersTheDraggedRectangleFromTheBottomLeft)
{
    struct Case {
        const char* what;
        QPointF press;
        QPointF release;
        std::string answer;
    };
    // The answer's y is the screen height minus the lower edge: a drag from (10, 10) to (12, 12)
    // gives 800 - 12 = 788. A side of 2 is enough and a side of 1 is not, however long the other
    // one is. Points beyond the screen are clamped, so (1270, 790) to (1400, 900) ends at (1280,
    // 800) and leaves 10 by 10.
    const Case cases[] = {
        {"the smallest drag", {10, 10}, {12, 12}, "(10, 788, 2, 2)"},
        {"dragged up and left", {12, 12}, {10, 10}, "(10, 788, 2, 2)"},
        {"a click", {300, 300}, {300, 300}, "none"},
        {"one point wide", {100, 100}, {101, 400}, "none"},
        {"beyond the screen's corner", {1270, 790}, {1400, 900}, "(1270, 0, 10, 10)"},
        {"beyond the left edge", {-50, 100}, {20, 150}, "(0, 650, 20, 50)"},
    };
    for (const Case& c : cases) {
        RegionSelection selection(QSizeF(1280, 800));
        selection.press(c.press);
        // Dragging just to the midpoint makes the release point decide. In the smallest drag the
        // midpoint (11, 11) would leave a side of 1 and therefore no answer.
        selection.dragTo((c.press + c.release) / 2);
        EXPECT_EQ(text(selection.release(c.release)), c.answer) << c.what;
    }
}

TEST(RegionSelection, ANewPressKeepsTheOldSelectionUntilItsDragAndAReleaseWithoutPressAnswersNothing)
{
    RegionSelection selection(QSizeF(1280, 800));
    // With no press to start from, the drag reports false and the release has nothing to answer.
    EXPECT_FALSE(selection.dragTo({50, 50}));
    EXPECT_EQ(text(selection.release({60, 60})), "none");
    selection.press({10, 10});
    selection.dragTo({110, 60});
    selection.press({500, 500});
    // The selection is read in the coordinates of the input, with y at 10. Flipped as in an
    // answer, it would be 800 - 60 = 740.
    EXPECT_EQ(selection.selection(), QRectF(10, 10, 100, 50));
    // Released where it was pressed: a click, whatever was dragged before.
    EXPECT_EQ(text(selection.release({500, 500})), "none");
}

TEST(RegionSelection, HintTexts)
{
    EXPECT_EQ(RegionSelection::hint(false),
              QStringLiteral("Drag to capture a region on this display \u2022 Esc to cancel"));
    EXPECT_EQ(
        RegionSelection::hint(true),
        QStringLiteral("\U0001F512 Saving to Protected \u2022 Drag on this display \u2022 Esc to cancel"));
}

class RegionSelectorTest : public ::testing::Test {
public:
    QScreen* screen = QGuiApplication::primaryScreen();
    // Sized in device pixels, so a screen with a ratio of 2 gets a picture twice as wide and twice
    // as high as its geometry.
    QImage frozen = testPattern(screen->geometry().size() * screen->devicePixelRatio());
    RegionSelector selector;
    int answers = 0;
    std::optional<QRectF> answer;

    // The count reveals a repeated answer, which the stored rectangle alone would hide if both
    // were equal.
    RegionSelector::Answer record()
    {
        return [this](std::optional<QRectF> rect) {
            ++answers;
            answer = rect;
        };
    }

    // The move to the midpoint lets the view see motion before the end point. The release can end
    // the selection, so the view is not touched after it.
    void drag(QPoint from, QPoint to)
    {
        SelectionView* view = selector.panel();
        ASSERT_NE(view, nullptr);
        QTest::mousePress(view, Qt::LeftButton, {}, from);
        QTest::mouseMove(view, (from + to) / 2);
        QTest::mouseMove(view, to);
        QTest::mouseRelease(view, Qt::LeftButton, {}, to);
    }

    // The selector must have dropped its panel and identifier already, while the windows are
    // polled because hiding them may take some turns of the event loop.
    bool overlayGone()
    {
        return selector.panel() == nullptr && !selector.selectionID() && waitUntil([] {
                   for (QWidget* widget : QApplication::topLevelWidgets())
                       if (widget->isVisible())
                           return false;
                   return true;
               });
    }
};

TEST_F(RegionSelectorTest, OverlayCoversTheScreenAboveAllAndAnswersTheDragOnce)
{
    selector.select(screen, false, frozen, {}, record());
    SelectionView* view = selector.panel();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(waitUntil([&] { return view->isVisible() && view->windowHandle()->isExposed(); }));
    EXPECT_EQ(view->geometry(), screen->geometry());
    EXPECT_TRUE(view->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(view->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(view->cursor().shape(), Qt::CrossCursor);
    // Kept while the selection is open, because the selector has no identifier once it is
    // finished. It is needed below for the late answer.
    const std::optional<QUuid> id = selector.selectionID();
    ASSERT_TRUE(id.has_value());

    drag({100, 100}, {150, 130});
    EXPECT_EQ(answers, 1);
    // The drag's lower edge is at 130, so y is 800 - 130 = 670. This expects a primary screen 800
    // points high.
    EXPECT_EQ(text(answer), "(100, 670, 50, 30)");
    EXPECT_TRUE(overlayGone());
    // A late answer of the finished selection changes nothing.
    selector.finish(QRectF(1, 1, 5, 5), id);
    selector.cancel();
    EXPECT_EQ(answers, 1);
}

TEST_F(RegionSelectorTest, DrawsTheScreenDimmedWithTheSelectionClearAndOutlined)
{
    selector.select(screen, false, frozen, {}, record());
    SelectionView* view = selector.panel();
    ASSERT_NE(view, nullptr);
    QTest::mousePress(view, Qt::LeftButton, {}, {200, 200});
    QTest::mouseMove(view, {400, 300});
    const QImage drawn = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Each channel keeps 68 percent of its value, so 200 becomes 136.
    const auto dimmed = [](QRgb pixel) {
        return qRgb(qRound(qRed(pixel) * 0.68), qRound(qGreen(pixel) * 0.68), qRound(qBlue(pixel) * 0.68));
    };
    // Blending may round differently from the formula above, so each channel may be off by up to
    // 2.
    const auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2 &&
               std::abs(qBlue(a) - qBlue(b)) <= 2;
    };
    // The selection runs from (200, 200) to (400, 300), and these points lie left of it, below it
    // and above it.
    for (const QPoint outside : {QPoint(150, 250), QPoint(600, 700), QPoint(1000, 20)})
        EXPECT_TRUE(near(drawn.pixel(outside), dimmed(frozen.pixel(outside))))
            << outside.x() << "," << outside.y();
    // Inside, the frozen picture must come through unchanged, so no tolerance is given. Two of the
    // points lie 2 in from an edge, which also limits how far the outline may reach inwards.
    for (const QPoint inside : {QPoint(250, 250), QPoint(398, 298), QPoint(300, 202)})
        EXPECT_EQ(drawn.pixel(inside), frozen.pixel(inside)) << inside.x() << "," << inside.y();
    // One point on the left edge and one on the top edge, where the outline is plain white.
    EXPECT_EQ(drawn.pixel(200, 250), qRgb(255, 255, 255));
    EXPECT_EQ(drawn.pixel(300, 200), qRgb(255, 255, 255));
    // The hint, white over the dimmed screen near the top-left corner.
    int white = 0;
    for (int y = 40; y < 70; ++y)
        for (int x = 32; x < 400; ++x)
            white += drawn.pixel(x, y) == qRgb(255, 255, 255) ? 1 : 0;
    // A loose floor over an area of 368 by 30 pixels: it asks for text to be there without
    // depending on the font.
    EXPECT_GT(white, 100);
    // The button is still down, so Escape has to end the selection in the middle of the drag.
    QTest::keyClick(view, Qt::Key_Escape);
}

TEST_F(RegionSelectorTest, EveryWayOutWithoutARectangleAnswersNothing)
{
    // The position in this list is the number printed when a check fails.
    const std::function<void(RegionSelectorTest&)> ways[] = {
        [](RegionSelectorTest& t) { QTest::keyClick(t.selector.panel(), Qt::Key_Escape); },
        [](RegionSelectorTest& t) {
            QTest::mousePress(t.selector.panel(), Qt::LeftButton, {}, {10, 10});
            QTest::mouseMove(t.selector.panel(), {300, 300});
            QTest::keyClick(t.selector.panel(), Qt::Key_Escape);
        },
        [](RegionSelectorTest& t) {
            t.drag({500, 500}, {500, 500});
        },
        [](RegionSelectorTest& t) {
            // A drag 1 wide and 200 high counts as no rectangle, just like the click before it.
            t.drag({500, 500}, {501, 700});
        },
        [](RegionSelectorTest& t) { t.selector.cancel(); },
    };
    int way = 0;
    for (const auto& leave : ways) {
        answers = 0;
        // Starts as a real rectangle, so that "none" below shows the callback has stored an empty
        // answer.
        answer = QRectF(1, 1, 1, 1);
        selector.select(screen, false, frozen, {}, record());
        ASSERT_NE(selector.panel(), nullptr);
        // Other keys do nothing.
        QTest::keyClick(selector.panel(), Qt::Key_A);
        QTest::keyClick(selector.panel(), Qt::Key_Return);
        EXPECT_EQ(answers, 0) << way;
        leave(*this);
        EXPECT_EQ(answers, 1) << way;
        EXPECT_EQ(text(answer), "none") << way;
        EXPECT_TRUE(overlayGone()) << way;
        ++way;
    }
}

TEST_F(RegionSelectorTest, StoppingTheCallerClosesTheOverlayAndALateStopChangesNothing)
{
    std::stop_source stop;
    selector.select(screen, true, frozen, stop.get_token(), record());
    ASSERT_NE(selector.panel(), nullptr);
    stop.request_stop();
    // The stop may be handled through the event loop, so the answer is waited for and not expected
    // at once.
    ASSERT_TRUE(waitUntil([&] { return answers == 1; }));
    EXPECT_EQ(text(answer), "none");
    EXPECT_TRUE(overlayGone());

    std::stop_source late;
    selector.select(screen, false, frozen, late.get_token(), record());
    drag({10, 10}, {40, 40});
    late.request_stop();
    // Gives a wrongly delivered late stop time to show up as a third answer.
    QTest::qWait(50);
    EXPECT_EQ(answers, 2);
    // The lower edge at 40 gives 800 - 40 = 760.
    EXPECT_EQ(text(answer), "(10, 760, 30, 30)");

    std::stop_source already;
    already.request_stop();
    selector.select(screen, false, frozen, already.get_token(), record());
    // With a token already stopped, select answers before it returns and opens no panel, so
    // nothing is waited for here.
    EXPECT_EQ(answers, 3);
    EXPECT_EQ(text(answer), "none");
    EXPECT_EQ(selector.panel(), nullptr);
}

TEST_F(RegionSelectorTest, ASecondSelectionAnswersTheFirstWithNothing)
{
    int firstAnswers = 0;
    std::optional<QRectF> first = QRectF(1, 1, 1, 1);
    selector.select(screen, false, frozen, {}, [&](std::optional<QRectF> rect) {
        ++firstAnswers;
        first = rect;
    });
    SelectionView* firstView = selector.panel();
    selector.select(screen, false, frozen, {}, record());
    // The first caller is answered inside the second select call, so it is not left waiting for a
    // panel that has been replaced.
    EXPECT_EQ(firstAnswers, 1);
    EXPECT_FALSE(first.has_value());
    ASSERT_NE(selector.panel(), nullptr);
    EXPECT_NE(selector.panel(), firstView);
    drag({10, 10}, {20, 20});
    EXPECT_EQ(answers, 1);
    // The drag belongs to the second selection alone and must not reach the first callback again.
    EXPECT_EQ(firstAnswers, 1);
}

} // namespace
} // namespace tessary::test
