/*
 * Loads real PNG files into a pane and follows its state from loading to shown or failed. The
 * fixture writes one-colour pictures to a temporary folder, waits for a load to finish and reads
 * the colour back from the screen, so a test sees which file was really drawn. The tests cover
 * swapping files, swapping during a load, hiding and showing, and a file that is gone.
 */
#include "app/viewer/ScreenshotFullImageView.h"

#include "app/viewer/ZoomableImageCanvas.h"
#include "support/EventLoop.h"
#include "support/ImageStoreTestFiles.h"
#include "support/TemporaryFolder.h"

#include <QApplication>
#include <gtest/gtest.h>

using namespace tessary;
using namespace tessary::test;

namespace {

class ScreenshotFullImageViewTest : public ::testing::Test {
protected:
    TemporaryFolder folder;

    LibraryItem capture(const QString& name, QRgb colour)
    {
        const QString path = folder.file(name);
        writeFile(path, pngOf(40, 30, colour));
        // Both colours get the same id, as two revisions of one capture do, so the pane can tell
        // them apart only by url.
        return LibraryItem{.id = QStringLiteral("A1B2C3D4-0000-4000-8000-000000000001"),
                           .title = QStringLiteral("Window"),
                           .url = path,
                           .width = 40,
                           .height = 30};
    }

    // True also when the load failed, since only the loading state is waited out; callers must
    // still check which state was reached.
    static bool loaded(const ScreenshotFullImageView& pane)
    {
        return waitUntil([&] { return pane.state() != ScreenshotFullImageView::State::loading; });
    }

    // The colour on screen at the middle of the picture.
    static QRgb middleColour(ScreenshotFullImageView& pane)
    {
        ImageCanvasArea* area = pane.canvas()->imageArea();
        const QImage shot = area->viewport()->grab().toImage();
        // imageFrame is in logical pixels and the grabbed image in device pixels, so the centre is
        // scaled: at ratio 2, point 300 becomes 600.
        const QPointF middle = area->imageFrame().center() * shot.devicePixelRatio();
        // The alpha byte is dropped here and in the expected values, so only red, green and blue
        // are compared.
        return shot.pixel(middle.toPoint()) & 0xFFFFFF;
    }
};

TEST_F(ScreenshotFullImageViewTest, AnotherRevisionsFileReplacesThePicture)
{
    const LibraryItem red = capture(QStringLiteral("red.png"), qRgb(220, 20, 20));
    LibraryItem blue = capture(QStringLiteral("blue.png"), qRgb(20, 20, 220));
    ScreenshotFullImageView pane(red);
    pane.resize(600, 400);
    pane.show();
    ASSERT_TRUE(loaded(pane));
    ASSERT_EQ(pane.state(), ScreenshotFullImageView::State::shown);
    EXPECT_EQ(middleColour(pane), qRgb(220, 20, 20) & 0xFFFFFF);

    pane.setItem(blue);
    EXPECT_EQ(pane.state(), ScreenshotFullImageView::State::loading);
    ASSERT_TRUE(loaded(pane));
    ASSERT_EQ(pane.state(), ScreenshotFullImageView::State::shown);
    EXPECT_EQ(middleColour(pane), qRgb(20, 20, 220) & 0xFFFFFF);

    // The same file again (a title change, say) loads nothing anew.
    blue.title = QStringLiteral("Renamed");
    pane.setItem(blue);
    // Read without waiting: a fresh load would put the state back to loading, as it did after the
    // blue file was set.
    EXPECT_EQ(pane.state(), ScreenshotFullImageView::State::shown);
}

TEST_F(ScreenshotFullImageViewTest, AFileReplacedWhileLoadingShowsOnlyTheNewOne)
{
    const LibraryItem red = capture(QStringLiteral("red.png"), qRgb(220, 20, 20));
    const LibraryItem blue = capture(QStringLiteral("blue.png"), qRgb(20, 20, 220));
    ScreenshotFullImageView pane(red);
    pane.resize(600, 400);
    pane.show();
    // At once, before the first load can have been delivered: it is cancelled, silently.
    pane.setItem(blue);
    ASSERT_TRUE(loaded(pane));
    ASSERT_EQ(pane.state(), ScreenshotFullImageView::State::shown);
    // Whatever the cancelled load did, nothing of it arrives later.
    QApplication::processEvents();
    // The pause gives a decoder still running in another thread time to post its result, which the
    // second processEvents would then deliver.
    QThread::msleep(50);
    QApplication::processEvents();
    EXPECT_EQ(pane.loadError(), std::nullopt);
    EXPECT_EQ(middleColour(pane), qRgb(20, 20, 220) & 0xFFFFFF);
}

TEST_F(ScreenshotFullImageViewTest, HidingLetsThePictureGoAndShowingLoadsItAgain)
{
    ScreenshotFullImageView pane(capture(QStringLiteral("red.png"), qRgb(220, 20, 20)));
    pane.resize(600, 400);
    pane.show();
    ASSERT_TRUE(loaded(pane));
    ASSERT_EQ(pane.state(), ScreenshotFullImageView::State::shown);
    pane.hide();
    // Hiding resets the state at once, so the wait after show() cannot pass on the old result.
    EXPECT_EQ(pane.state(), ScreenshotFullImageView::State::loading);
    pane.show();
    ASSERT_TRUE(loaded(pane));
    EXPECT_EQ(pane.state(), ScreenshotFullImageView::State::shown);
    EXPECT_EQ(middleColour(pane), qRgb(220, 20, 20) & 0xFFFFFF);
}

TEST_F(ScreenshotFullImageViewTest, AMissingFileFailsWithTheReadersText)
{
    LibraryItem gone = capture(QStringLiteral("gone.png"), qRgb(1, 2, 3));
    QFile::remove(*gone.url);
    ScreenshotFullImageView pane(gone);
    pane.show();
    ASSERT_TRUE(loaded(pane));
    ASSERT_EQ(pane.state(), ScreenshotFullImageView::State::failed);
    ASSERT_TRUE(pane.loadError().has_value());
    // The system's own sentence names the file, never a generic failure.
    EXPECT_TRUE(pane.loadError()->contains(*gone.url)) << pane.loadError()->toStdString();
}

} // namespace
