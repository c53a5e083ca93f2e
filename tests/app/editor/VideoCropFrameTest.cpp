/*
 * Checks the widget in which a video's crop is drawn and dragged, by painting it into an image and
 * by sending it mouse events. Each test starts with a session that has loaded a newly written
 * movie. The widget paints the crop it finds in the session and puts drags back into it, so a test
 * changes one side and looks at the other.
 */
#include "app/editor/VideoCropFrame.h"
#include "app/editor/VideoEditorSession.h"
#include "app/widgets/AppAccentColor.h"
#include "core/lifecycle/ApplicationActivity.h"
#include "support/EventLoop.h"
#include "support/ManualClock.h"
#include "support/MovieFixtures.h"
#include "support/MovieRoles.h"
#include "support/TemporaryFolder.h"

#include <QImage>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace tessary::test {
namespace {

// A 480 × 270 recording shown in a 960 × 540 frame: two points per pixel.
class VideoCropFrameTest : public ::testing::Test {
protected:
    TemporaryFolder folder;
    ManualClock clock;
    ApplicationActivity activity;
    std::unique_ptr<VideoEditorSession> session;
    std::unique_ptr<VideoCropFrame> frame;

    void SetUp() override
    {
        LibraryItem item;
        item.id = QStringLiteral("11111111-1111-4111-8111-111111111111");
        item.mediaKind = MediaKind::video;
        item.url = folder.file(QStringLiteral("movie.mp4"));
        movies::writeMovie(*item.url, {.size = {480, 270}, .seconds = 1});
        session = std::make_unique<VideoEditorSession>(VideoEditorSession::Inputs{.item = item}, activity,
                                                       clock, test::movieEditor());
        session->appear();
        // The frame is made only after loading has ended, so it starts with the movie's size and
        // poster known.
        ASSERT_TRUE(waitUntil([&] { return !session->loading(); }));
        ASSERT_TRUE(session->poster().has_value());
        frame = std::make_unique<VideoCropFrame>(*session);
        frame->resize(960, 540);
    }

    void TearDown() override
    {
        // The frame works on the session and so goes first. Background work may still be reading
        // the movie, so it is waited for before the folder is deleted with the other members.
        frame.reset();
        session.reset();
        QThreadPool::globalInstance()->waitForDone();
    }

    // grab() paints the widget without its being shown; one fixed format makes the pixels of two
    // drawings comparable.
    QImage drawn() const { return frame->grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

// Blue of the picture's field, dimmed or not.
int blueAt(const QImage& image, int x, int y)
{
    return QColor(image.pixel(x, y)).blue();
}

TEST_F(VideoCropFrameTest, TheCropIsOutlinedInTheAccentColourAndTheRestDimmed)
{
    EXPECT_DOUBLE_EQ(frame->scale(), 2.0);
    // Taken before any crop is set, as the measure for both the dimmed drawing and the refused
    // crop.
    const QImage plain = drawn();
    session->setCropComponent(VideoEditorSession::CropComponent::x, 10);
    session->setCropComponent(VideoEditorSession::CropComponent::y, 10);
    session->setCropComponent(VideoEditorSession::CropComponent::width, 300);
    session->setCropComponent(VideoEditorSession::CropComponent::height, 200);
    const QImage cropped = drawn();
    // Inside (view 20…620 × 20…420) as the picture is; outside, half as bright.
    EXPECT_EQ(cropped.pixel(400, 300), plain.pixel(400, 300));
    // This point lies right of the crop and below it, the next one only below, so two different
    // parts of the surroundings are tested.
    EXPECT_NEAR(blueAt(cropped, 800, 480), blueAt(plain, 800, 480) / 2, 8);
    EXPECT_NEAR(blueAt(cropped, 400, 450), blueAt(plain, 400, 450) / 2, 8);
    // The dashed outline, 2 points wide: along the top edge 7 points of the accent from the corner, then a
    // gap of 4.
    const QColor accent = appAccentColor();
    const auto isAccent = [&](int x, int y) { return cropped.pixel(x, y) == accent.rgb(); };
    // The first dash covers 20 to 27 and the gap 27 to 31, so 24 is on the line and 29 is not.
    EXPECT_TRUE(isAccent(24, 20));
    EXPECT_FALSE(isAccent(29, 20));
    // Counted clockwise from the corner, this point is 600 + 10 = 610 points along. 55 periods of
    // 11 make 605, so it is 5 points into a dash.
    EXPECT_TRUE(isAccent(620, 30));

    // A crop the renderer refuses is neither dimmed nor outlined.
    session->setCropComponent(VideoEditorSession::CropComponent::width, 5000);
    EXPECT_EQ(drawn(), plain);
}

TEST_F(VideoCropFrameTest, ADragShowsItsLiveRectangleAndSetsTheCropOnlyPastTwoPoints)
{
    const QPoint corner = frame->frameRect().topLeft().toPoint();
    // A click, or a movement under two points, is no drag.
    QTest::mousePress(frame.get(), Qt::LeftButton, {}, corner + QPoint(100, 100));
    // One point each way is a distance of about 1.41, still under two.
    QTest::mouseMove(frame.get(), corner + QPoint(101, 101));
    EXPECT_FALSE(session->dragStart().has_value());
    QTest::mouseRelease(frame.get(), Qt::LeftButton, {}, corner + QPoint(101, 101));
    EXPECT_FALSE(session->recipe().crop.has_value());

    QTest::mousePress(frame.get(), Qt::LeftButton, {}, corner + QPoint(100, 100));
    QTest::mouseMove(frame.get(), corner + QPoint(300, 200));
    // Two points make a pixel: (100, 100) is (50, 50) and (300, 200) is (150, 100).
    EXPECT_EQ(session->dragStart(), QPointF(50, 50));
    EXPECT_EQ(session->dragEnd(), QPointF(150, 100));
    const QImage live = drawn();
    // Halfway along the top edge of the live rectangle, which runs from 100 to 300 at a height of
    // 100.
    EXPECT_EQ(QColor(live.pixel(corner.x() + 200, corner.y() + 100)), QColor(255, 149, 0));
    // 2000 points would be pixel 1000. The movie ends at 480 × 270, so from 50 the crop is 430
    // wide and 220 high.
    QTest::mouseMove(frame.get(), corner + QPoint(2000, 2000));
    QTest::mouseRelease(frame.get(), Qt::LeftButton, {}, corner + QPoint(2000, 2000));
    // Clamped at the frame's edge.
    EXPECT_EQ(session->recipe().crop, QRectF(50, 50, 430, 220));
    EXPECT_FALSE(session->dragStart().has_value());
}

} // namespace
} // namespace tessary::test
