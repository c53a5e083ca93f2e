/*
 * Checks the preview that plays an edited video into a video sink before anything is exported.
 * Each test writes its recipe as start, end, cut spans and crop, has a composition made from it
 * and hands that to the preview. Pictures arrive through the event loop, so a test waits for a
 * position or a signal and then reads colours from the sink. The source changes colour at 1 s,
 * which lets a colour tell which part of the source is showing.
 */
#include "app/media/VideoEditPreview.h"

#include "core/editing/VideoEditRecipe.h"
#include "support/EventLoop.h"
#include "support/MovieFixtures.h"
#include "support/MovieRoles.h"
#include "support/TemporaryFolder.h"

#include <QSignalSpy>
#include <QVideoFrame>
#include <QVideoSink>
#include <gtest/gtest.h>

using namespace tessary;
using namespace tessary::test;

namespace {

class VideoEditPreviewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        source = folder.file("source.mp4");
        // Green field from 1 s on; the red quarter stays top left.
        movies::writeMovie(source,
                           {.size = {320, 240}, .seconds = 3, .framesPerSecond = 30, .greenSpans = {{1, 3}}});
        preview.setVideoSink(&sink);
    }
    // Takes fractions of the picture's width and height, so one point works at any crop size. Both
    // must stay below 1, as 1 would land one pixel outside.
    QColor shownAt(QPointF relative) const
    {
        const QImage image = sink.videoFrame().toImage();
        return image.pixelColor(int(relative.x() * image.width()), int(relative.y() * image.height()));
    }

    TemporaryFolder folder;
    QString source;
    // Declared before the preview, so it still exists while the preview is being destroyed.
    QVideoSink sink;
    VideoEditPreview preview{test::movieEditor()};
};

// Allows a difference of under 40 per channel, since video coding does not keep colours exact.
bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

} // namespace

TEST_F(VideoEditPreviewTest, showsTheFirstPlannedPictureAndWaitsForPlay)
{
    // From 1.5 s on, cropped to the right half.
    preview.setComposition(
        VideoEditor::makeComposition(source, {1.5, 3, {}, QRectF(160, 0, 160, 240)}, test::movieEditor()));
    // The position is negative until a first picture has been shown.
    ASSERT_TRUE(waitUntil([&] { return preview.position() >= 0; }));
    // Positions count from the start of the edited video: 0 here is 1.5 s in the source.
    EXPECT_EQ(preview.position(), 0);
    EXPECT_EQ(sink.videoFrame().size(), QSize(160, 240));
    // The point is (80, 60) in the crop, so (240, 60) in the source: right of the red quarter, and
    // green because 1.5 s is past the change.
    EXPECT_TRUE(near(shownAt({0.5, 0.25}), movies::kMarkedFieldColor))
        << shownAt({0.5, 0.25}).name().toStdString();
    // Paused: nothing moves on.
    QThread::msleep(100);
    // The 100 ms before this cover three pictures at 30 per second, so a preview that was running
    // would have moved on by now.
    QCoreApplication::processEvents();
    EXPECT_EQ(preview.position(), 0);
    EXPECT_FALSE(preview.isPlaying());
}

TEST_F(VideoEditPreviewTest, playsThroughTheKeptSpansToTheEnd)
{
    // Kept (0, 0.5) and (2, 2.5): blue, then green, 1 s in all.
    preview.setComposition(
        VideoEditor::makeComposition(source, {0, 2.5, {{0.5, 2}}, {}}, test::movieEditor()));
    ASSERT_TRUE(waitUntil([&] { return preview.position() == 0; }));
    EXPECT_TRUE(near(shownAt({0.75, 0.75}), movies::kFieldColor));
    // Connected before play, so that neither the end nor an early picture can be missed.
    QSignalSpy finished(&preview, &VideoEditPreview::finished);
    QList<qint64> times;
    QList<bool> green;
    // Reads the sink inside the signal, which pairs each time with the picture on show at that
    // moment.
    QObject::connect(&preview, &VideoEditPreview::frameShown, [&](qint64 time) {
        times.append(time);
        green.append(near(shownAt({0.75, 0.75}), movies::kMarkedFieldColor));
    });
    preview.play();
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    EXPECT_FALSE(preview.isPlaying());
    ASSERT_FALSE(times.isEmpty());
    // The times count 60,000 to the second, so one picture lasts 2000 and the last of the 30
    // starts at 58,000.
    EXPECT_EQ(times.last(), 29 * 2000); // the last of 30 pictures at 30 per second
    for (qsizetype i = 0; i < times.size(); ++i) {
        // The join lies at 0.5 s, or 30,000. Pictures within one picture's length of it may show
        // either colour and are passed over; up to 26,000 must be blue and from 34,000 green.
        if (std::abs(times[i] - 30000) > 2000) {
            EXPECT_EQ(green[i], times[i] > 30000) << times[i];
        }
    }
}

TEST_F(VideoEditPreviewTest, aNewCompositionReplacesTheOneShowing)
{
    preview.setComposition(VideoEditor::makeComposition(source, {0, 3, {}, {}}, test::movieEditor()));
    preview.play();
    ASSERT_TRUE(waitUntil([&] { return preview.position() > 0; }));
    preview.setComposition(
        VideoEditor::makeComposition(source, {2, 3, {}, QRectF(0, 0, 100, 100)}, test::movieEditor()));
    EXPECT_FALSE(preview.isPlaying());
    // The size is checked along with the position, because the sink may still hold a 320 × 240
    // picture from the old composition.
    ASSERT_TRUE(
        waitUntil([&] { return preview.position() == 0 && sink.videoFrame().size() == QSize(100, 100); }));
    EXPECT_TRUE(near(shownAt({0.25, 0.25}), movies::kCornerColor));
}
