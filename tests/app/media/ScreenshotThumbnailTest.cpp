/*
 * Checks what a ScreenshotThumbnail shows for an item: the drawn sample art, a decoded thumbnail
 * or the placeholder. The view takes its thumbnails from a ThumbnailCache, which decodes through a
 * WatchedDecoder that counts decodes and can hold one until the test releases it. With a decode
 * held, a test can change the item or hide the view at a known moment and then see that the
 * abandoned picture is neither shown nor cached.
 */
#include "app/media/ScreenshotThumbnail.h"

#include "app/media/FixtureThumbnail.h"
#include "app/media/ThumbnailCache.h"
#include "app/media/ThumbnailTesting.h"
#include "support/EventLoop.h"
#include "support/ImageFixtures.h"
#include "support/TemporaryFolder.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <optional>

using namespace tessary;
using namespace tessary::test;
using namespace tessary::test::images;

namespace {

using Shows = ScreenshotThumbnail::Shows;

// Each test gets its own folder, decoder and cache, so decode counts start afresh and no thumbnail
// is left over from another test.
class ScreenshotThumbnailTest : public ::testing::Test {
protected:
    ScreenshotThumbnailTest()
        : decoder(std::make_shared<WatchedDecoder>())
        , cache(decoder)
    {}

    // Writes a PNG of exactly the given size; giving files different sizes lets a test tell from
    // the thumbnail which one was decoded.
    QString imageFile(const QString& name, QSize size)
    {
        return writeFile(folder.file(name), pngOf(quadrantsOfSize(size.width(), size.height())));
    }

    // The view on screen with the item; answers once no decode is left in progress.
    std::unique_ptr<ScreenshotThumbnail> shown(const LibraryItem& item)
    {
        auto view = std::make_unique<ScreenshotThumbnail>(cache);
        view->setItem(item);
        view->resize(200, 100);
        view->show();
        return view;
    }
    // Covers the decoding only. The tests run processEvents() after it, so that a delivery still
    // queued for the view is handled before they look.
    bool settled()
    {
        return waitUntil([&] { return cache.pendingDecodes() == 0; });
    }

    TemporaryFolder folder;
    // Declared before the cache because members are built in this order and the cache is
    // constructed with the decoder. Sharing the pointer lets the tests hold and count decodes
    // while the cache uses it.
    std::shared_ptr<WatchedDecoder> decoder;
    ThumbnailCache cache;
};

TEST_F(ScreenshotThumbnailTest, ShowsTheArtTheThumbnailOrThePlaceholderInThatOrder)
{
    const QString image = imageFile("image.png", {300, 200});
    const QString poster = imageFile("poster.png", {160, 90});
    struct Case {
        const char* label;
        LibraryItem item;
        Shows shows;
        QSize size;
        int decodes;
    };
    // The sample and the recording without a poster both point at a readable image, so their zero
    // decodes show that the url was passed over and not that it failed to load. The missing file
    // does cost one decode attempt before the placeholder stays.
    const Case cases[] = {
        {"sample",
         LibraryItem{.url = image, .fixtureStyle = 2, .text = QStringLiteral("notes")},
         Shows::fixture,
         {0, 0},
         0},
        {"image", LibraryItem{.url = image}, Shows::thumbnail, {300, 200}, 1},
        {"recording with poster",
         LibraryItem{.url = folder.file("movie.mp4"), .mediaKind = MediaKind::video, .posterURL = poster},
         Shows::thumbnail,
         {160, 90},
         1},
        {"recording without poster",
         LibraryItem{.url = image, .mediaKind = MediaKind::video},
         Shows::placeholder,
         {0, 0},
         0},
        {"missing file", LibraryItem{.url = folder.file("gone.png")}, Shows::placeholder, {0, 0}, 1},
        {"no file", LibraryItem{}, Shows::placeholder, {0, 0}, 0},
    };
    for (const Case& c : cases) {
        // The count runs on through all the cases, so each is judged by the difference it adds.
        const int before = decoder->decodeCount();
        const auto view = shown(c.item);
        ASSERT_TRUE(settled()) << c.label;
        QCoreApplication::processEvents();
        EXPECT_EQ(view->shows(), c.shows) << c.label;
        EXPECT_EQ(view->thumbnail().size(), c.size) << c.label;
        EXPECT_EQ(decoder->decodeCount() - before, c.decodes) << c.label;
        const auto* art = view->findChild<FixtureThumbnail*>();
        ASSERT_NE(art, nullptr);
        EXPECT_EQ(art->isVisible(), c.shows == Shows::fixture) << c.label;
        if (c.shows == Shows::fixture) {
            EXPECT_EQ(art->style(), 2);
            EXPECT_EQ(art->text(), QStringLiteral("notes"));
        }
    }
}

TEST_F(ScreenshotThumbnailTest, DrawsTheThumbnailFittedAndCentred)
{
    QImage red(100, 100, QImage::Format_RGB888);
    red.fill(Qt::red);
    const auto redView = shown(LibraryItem{.url = writeFile(folder.file("solid.png"), pngOf(red))});
    ASSERT_TRUE(waitUntil([&] { return redView->shows() == Shows::thumbnail; }));
    const QImage drawn = redView->grab().toImage();
    // 200 × 100 around a square picture: the middle is the picture, the sides are the frame.
    EXPECT_EQ(drawn.pixelColor(100, 50), QColor(Qt::red));
    // Centred in 200 × 100, the picture covers x from 50 to 149 over the full height. So y = 2 is
    // still inside it, while x = 20 and x = 180 lie beyond its edges.
    EXPECT_EQ(drawn.pixelColor(99, 2), QColor(Qt::red));
    EXPECT_NE(drawn.pixelColor(20, 50), QColor(Qt::red));
    EXPECT_NE(drawn.pixelColor(180, 50), QColor(Qt::red));
}

TEST_F(ScreenshotThumbnailTest, ANewFileShowsThePlaceholderUntilItsOwnThumbnailArrives)
{
    const QString first = imageFile("first.png", {300, 200});
    const QString second = imageFile("second.png", {120, 80});
    // Must be set before the view is shown, since showing it starts the decode that is to be held.
    decoder->holdNextDecode();
    const auto view = shown(LibraryItem{.id = QStringLiteral("A"), .url = first});
    decoder->waitUntilHeld();
    // The id stays the same and only the url differs, so a view that compared ids would keep
    // waiting for the wrong file.
    view->setItem(LibraryItem{.id = QStringLiteral("A"), .url = second}); // a new revision
    EXPECT_EQ(view->shows(), Shows::placeholder);
    decoder->release();
    ASSERT_TRUE(waitUntil([&] { return view->shows() == Shows::thumbnail; }));
    ASSERT_TRUE(settled());
    QCoreApplication::processEvents();
    // 120 × 80 is the second file's size; the abandoned first one would have given 300 × 200.
    EXPECT_EQ(view->thumbnail().size(), QSize(120, 80));
    EXPECT_TRUE(cache.cached(first).isNull());

    // The same file again changes nothing; another item with no picture drops the old one.
    view->setItem(LibraryItem{.id = QStringLiteral("A"), .title = QStringLiteral("renamed"), .url = second});
    // No events are processed after setItem, so the thumbnail must have stayed in place and not
    // been fetched again.
    EXPECT_EQ(view->shows(), Shows::thumbnail);
    // The url still names the file with the cached thumbnail, but a video is shown by its poster
    // only, and this one has none.
    view->setItem(LibraryItem{.id = QStringLiteral("B"), .url = second, .mediaKind = MediaKind::video});
    EXPECT_EQ(view->shows(), Shows::placeholder);
}

TEST_F(ScreenshotThumbnailTest, HoldsAPictureOnlyWhileShown)
{
    const QString path = imageFile("image.png", {300, 200});
    decoder->holdNextDecode();
    const auto view = shown(LibraryItem{.url = path});
    decoder->waitUntilHeld();
    // Hiding gives up the request while its decode is held, so the result has no taker once
    // released.
    view->hide(); // before the thumbnail is ready
    decoder->release();
    // The decoder works in order: once a later file is delivered, the dropped decode has ended.
    std::optional<QImage> later;
    const ThumbnailRequest request =
        cache.thumbnail(imageFile("later.png", {10, 10}), [&](QImage image) { later = image; });
    ASSERT_TRUE(waitUntil([&] { return later.has_value(); }));
    EXPECT_EQ(view->shows(), Shows::placeholder);
    EXPECT_TRUE(cache.cached(path).isNull());

    view->show();
    ASSERT_TRUE(waitUntil([&] { return view->shows() == Shows::thumbnail; }));
    // Three in all: the dropped decode, later.png, and image.png a second time because the dropped
    // result was not cached.
    EXPECT_EQ(decoder->decodeCount(), 3);
    view->hide();
    EXPECT_TRUE(view->thumbnail().isNull());
    // Back on screen, the cached thumbnail shows at once, with no new decode.
    view->show();
    // Checked right after show(), with no event loop between, so a thumbnail delivered later would
    // fail here.
    EXPECT_EQ(view->shows(), Shows::thumbnail);
    EXPECT_EQ(decoder->decodeCount(), 3);
}

} // namespace
