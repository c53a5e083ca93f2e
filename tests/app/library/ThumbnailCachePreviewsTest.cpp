/*
 * Requests previews of two PNG files through ThumbnailCachePreviews on top of a ThumbnailCache.
 * The first request is kept until its callback delivers the picture, the second is dropped while
 * its decode is still pending.
 */
#include "app/library/ThumbnailCachePreviews.h"

#include "app/media/ThumbnailCache.h"
#include "app/media/ThumbnailTesting.h"
#include "support/EventLoop.h"
#include "support/ImageFixtures.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <optional>

namespace tessary {
namespace {

using namespace tessary::test;
using namespace tessary::test::images;

TEST(ThumbnailCachePreviews, CardsGetTheCachedThumbnailAndACancelledCardGetsNothing)
{
    TemporaryFolder folder;
    const auto decoder = std::make_shared<WatchedDecoder>();
    ThumbnailCache cache(decoder);
    ThumbnailCachePreviews previews(cache);
    const QString path = writeFile(folder.file("shot.png"), pngOf(quadrantsOfSize(1280, 720)));

    std::optional<QImage> shown;
    CardPreviewRequest request = previews.request(path, [&](QImage image) { shown = image; });
    ASSERT_TRUE(waitUntil([&] { return shown.has_value(); }));
    // The 1280 × 720 picture arrives at half its size, and its delivery leaves one entry in the
    // cache.
    EXPECT_EQ(shown->size(), QSize(640, 360));
    EXPECT_EQ(cache.count(), 1);

    // A card that leaves before its picture arrives is never called, and no one waits for the decode.
    const QString other = writeFile(folder.file("other.png"), pngOf(quadrantsOfSize(800, 600)));
    bool called = false;
    {
        // Leaving the scope destroys the request, and that alone cancels it.
        CardPreviewRequest left = previews.request(other, [&](QImage) { called = true; });
        EXPECT_EQ(cache.pendingDecodes(), 1);
    }
    EXPECT_EQ(cache.pendingDecodes(), 0);
    // A callback still queued for this thread would run here and set the flag before the check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

} // namespace
} // namespace tessary
