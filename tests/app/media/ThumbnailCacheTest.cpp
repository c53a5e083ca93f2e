/*
 * Checks how a thumbnail cache shares, stores, cancels and evicts decodes, using a real decoder
 * that can be held still at the start of a decode. A request goes from the test to the cache, runs
 * on a decoder away from the main thread, and is answered through the event loop, so a test has to
 * pump events before it sees a result. Files already cached are answered inside the call itself.
 * Tests that need a decode to be running hold the decoder first, ask, wait until it is held, act,
 * and then release it.
 */
#include "app/media/ThumbnailCache.h"

#include "app/media/ThumbnailDecoder.h"
#include "app/media/ThumbnailTesting.h"
#include "support/EventLoop.h"
#include "support/ImageFixtures.h"
#include "support/TemporaryFolder.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace tessary;
using namespace tessary::test;
using namespace tessary::test::images;

namespace {

class ThumbnailCacheTest : public ::testing::Test {
protected:
    // The cache takes the decoder in its constructor while the fixture keeps a pointer to the same
    // one, so a test can hold decodes and count them from outside the cache.
    ThumbnailCacheTest()
        : decoder(std::make_shared<WatchedDecoder>())
        , cache(decoder)
    {}

    // At the default 64 × 48 the image is well within the 640 bound, so its thumbnail keeps that
    // size and tests can compare against it directly.
    QString imageFile(const QString& name, QSize size = {64, 48})
    {
        return writeFile(folder.file(name), pngOf(quadrantsOfSize(size.width(), size.height())));
    }

    // One caller's wait, answered through the event loop.
    struct Wait {
        // Declared before the request, so it is destroyed after it: the request is withdrawn while
        // the place its callback writes to still exists.
        std::optional<QImage> result;
        ThumbnailRequest request;
    };
    // Returns the wait on the heap because the callback keeps a raw pointer to it; the address
    // must not change when the caller takes ownership. Letting go of the pointer also destroys the
    // request, which withdraws this caller.
    std::unique_ptr<Wait> ask(const QString& path)
    {
        auto wait = std::make_unique<Wait>();
        // For a cached file the callback runs before this assignment completes, so it writes to
        // the result and never touches the request.
        wait->request = cache.thumbnail(path, [w = wait.get()](QImage image) { w->result = image; });
        return wait;
    }
    // A null image comes back both for a failed decode and for a wait that ran out; in the second
    // case the expectation here fails as well, which tells the two apart.
    QImage thumbnailOf(const QString& path)
    {
        const auto wait = ask(path);
        EXPECT_TRUE(waitUntil([&] { return wait->result.has_value(); }));
        return wait->result.value_or(QImage());
    }

    // The order matters: the cache is initialised from the decoder and so must follow it, and on
    // the way out the cache goes first and the folder with its files last.
    TemporaryFolder folder;
    std::shared_ptr<WatchedDecoder> decoder;
    ThumbnailCache cache;
};

TEST_F(ThumbnailCacheTest, TwoCallersForOneFileShareOneDecodeOffTheMainThread)
{
    const QString path = writeFile(folder.file("photo.jpg"),
                                   jpegBytes(quadrantsOfSize(4000, 3000), 90, exifWithOrientation(6, false)));
    const auto first = ask(path);
    const auto second = ask(path);
    // Pending work is counted in decodes, not callers: two requests for one path make one. No
    // events have been processed yet, so neither can have been answered.
    EXPECT_EQ(cache.pendingDecodes(), 1);
    ASSERT_TRUE(waitUntil([&] { return first->result && second->result; }));
    EXPECT_EQ(decoder->decodeCount(), 1);
    // Orientation 6 turns 4000 × 3000 into 3000 × 4000, and fitting the longer side to 640 gives
    // 480 × 640.
    EXPECT_EQ(first->result->size(), QSize(480, 640));
    // Equal cache keys mean both callers hold the same shared pixel data, not two equal copies.
    EXPECT_EQ(second->result->cacheKey(), first->result->cacheKey());
    EXPECT_EQ(cache.count(), 1);
    EXPECT_EQ(cache.pendingDecodes(), 0);
    EXPECT_FALSE(first->request.isPending());
    EXPECT_FALSE(decoder->anyDecodeOnMainThread());

    // Cached now: delivered before thumbnail() returns, with no new decode.
    std::optional<QImage> third;
    const ThumbnailRequest request = cache.thumbnail(path, [&](QImage image) { third = image; });
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(third->cacheKey(), first->result->cacheKey());
    EXPECT_EQ(decoder->decodeCount(), 1);
    // The cost is the bytes of a row times the 640 rows, so any padding at the end of a row counts
    // too.
    EXPECT_EQ(cache.costOf(*third), qint64(third->bytesPerLine()) * 640);
    EXPECT_EQ(cache.totalCost(), cache.costOf(*third));
}

TEST_F(ThumbnailCacheTest, AnUndecodableFileGivesNothingAndIsTriedAgainNextTime)
{
    const QByteArray png = pngOf(quadrantsOfSize(64, 48));
    const QString path = writeFile(folder.file("cut.png"), png.left(png.size() / 2));
    const auto first = ask(path);
    const auto second = ask(path);
    ASSERT_TRUE(waitUntil([&] { return first->result && second->result; }));
    EXPECT_TRUE(first->result->isNull());
    EXPECT_TRUE(second->result->isNull());
    EXPECT_EQ(cache.count(), 0);
    // The two callers share the failed decode as they would a good one, and the failure is not
    // remembered: the next request has to read the file again.
    EXPECT_EQ(decoder->decodeCount(), 1);

    // Written whole under the same name, it decodes on the next request.
    writeFile(path, png);
    EXPECT_EQ(thumbnailOf(path).size(), QSize(64, 48));
    EXPECT_EQ(decoder->decodeCount(), 2);
    // A file that does not exist is answered with a null image and takes no place in the cache, so
    // the count stays at the one good file.
    EXPECT_TRUE(thumbnailOf(folder.file("missing.png")).isNull());
    EXPECT_EQ(cache.count(), 1);
}

TEST_F(ThumbnailCacheTest, ACancelledCallerIsNotCalledWhileTheOtherGetsTheThumbnail)
{
    const QString path = imageFile("a.png");
    const auto kept = ask(path);
    const auto left = ask(path);
    left->request.cancel();
    EXPECT_FALSE(left->request.isPending());
    EXPECT_TRUE(kept->request.isPending());
    ASSERT_TRUE(waitUntil([&] { return kept->result.has_value(); }));
    EXPECT_EQ(kept->result->size(), QSize(64, 48));
    EXPECT_FALSE(left->result.has_value());
    // One remaining caller is enough for the decode to be finished and stored.
    EXPECT_FALSE(cache.cached(path).isNull());
}

TEST_F(ThumbnailCacheTest, WhenEveryCallerLeavesAQueuedDecodeNeverRuns)
{
    const QString busy = imageFile("busy.png");
    const QString dropped = imageFile("dropped.png");
    // The hold has to be set before the request, or the decode could pass its start before the
    // test gets to stop it.
    decoder->holdNextDecode();
    const auto first = ask(busy);
    decoder->waitUntilHeld();
    {
        const auto a = ask(dropped);
        const auto b = ask(dropped);
        // One for the busy file, which is running, and one for the dropped file, which its two
        // callers share.
        EXPECT_EQ(cache.pendingDecodes(), 2);
        b->request.cancel();
        // The other caller still wants the file, so its decode stays in the queue.
        EXPECT_EQ(cache.pendingDecodes(), 2);
    } // the last caller goes with its request
    EXPECT_EQ(cache.pendingDecodes(), 1);
    decoder->release();

    // The decoder works in order, so once a later file is delivered the dropped one has had its turn.
    EXPECT_FALSE(thumbnailOf(imageFile("later.png")).isNull());
    EXPECT_TRUE(first->result.has_value());
    // The busy file and the later one; the dropped file was never started.
    EXPECT_EQ(decoder->decodeCount(), 2);
    EXPECT_TRUE(cache.cached(dropped).isNull());

    // A new request for it starts a new decode.
    EXPECT_FALSE(thumbnailOf(dropped).isNull());
    EXPECT_EQ(decoder->decodeCount(), 3);
}

TEST_F(ThumbnailCacheTest, ADecodeEveryCallerLeftWhileItRanIsDroppedAndNotCached)
{
    const QString path = imageFile("a.png");
    decoder->holdNextDecode();
    auto wait = ask(path);
    decoder->waitUntilHeld();
    wait->request.cancel();
    // Once its last caller is gone the decode stops counting as pending, even though the decoder
    // is still held inside it.
    EXPECT_EQ(cache.pendingDecodes(), 0);
    decoder->release();

    EXPECT_FALSE(thumbnailOf(imageFile("later.png")).isNull());
    EXPECT_FALSE(wait->result.has_value());
    EXPECT_TRUE(cache.cached(path).isNull());
    EXPECT_EQ(cache.count(), 1);
    EXPECT_FALSE(thumbnailOf(path).isNull());
    // The abandoned decode counts because it had begun; the later file and the repeated request
    // make three.
    EXPECT_EQ(decoder->decodeCount(), 3);
}

TEST_F(ThumbnailCacheTest, ACallerCancelledByAnEarlierCallbackIsNotCalled)
{
    const QString path = imageFile("a.png");
    auto second = std::make_unique<Wait>();
    int firstCalls = 0;
    // Both requests are made before any events are processed, so they wait on the same decode and
    // are answered one after the other.
    const ThumbnailRequest first = cache.thumbnail(path, [&](QImage) {
        ++firstCalls;
        // Destroys the second request in the middle of the delivery, so the cache has to check
        // each caller again just before calling it.
        second.reset(); // the view of the second caller closes
    });
    // Kept outside the second wait, which no longer exists by the time this is checked.
    bool secondCalled = false;
    second->request = cache.thumbnail(path, [&](QImage) { secondCalled = true; });
    ASSERT_TRUE(waitUntil([&] { return firstCalls == 1; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(secondCalled);
    EXPECT_EQ(firstCalls, 1);
}

TEST_F(ThumbnailCacheTest, EvictsTheLeastRecentlyUsedOverTheCountLimit)
{
    const QByteArray png = pngOf(quadrantsOfSize(8, 8));
    std::vector<QString> paths;
    // Runs up to and including the limit, which gives one file more than the cache may hold.
    for (int i = 0; i <= ThumbnailCache::countLimit; ++i)
        paths.push_back(writeFile(folder.file(QStringLiteral("%1.png").arg(i)), png));
    for (int i = 0; i < ThumbnailCache::countLimit; ++i)
        ASSERT_FALSE(thumbnailOf(paths[size_t(i)]).isNull());
    EXPECT_EQ(cache.count(), ThumbnailCache::countLimit);
    EXPECT_FALSE(cache.cached(paths[0]).isNull()); // used again, so paths[1] is now the oldest

    ASSERT_FALSE(thumbnailOf(paths.back()).isNull());
    EXPECT_EQ(cache.count(), ThumbnailCache::countLimit);
    // Looking up the first path made it the most recent, so the one evicted is the second.
    EXPECT_TRUE(cache.cached(paths[1]).isNull());
    EXPECT_FALSE(cache.cached(paths[0]).isNull());
    EXPECT_FALSE(cache.cached(paths[2]).isNull());
    // Each 8 × 8 thumbnail costs 8 pixels × 4 bytes × 8 rows = 256 bytes, and the evicted one no
    // longer counts.
    EXPECT_EQ(cache.totalCost(), qint64(ThumbnailCache::countLimit) * 8 * 4 * 8);
}

TEST_F(ThumbnailCacheTest, EvictsTheLeastRecentlyUsedOverTheCostLimit)
{
    // 640 × 640 at four bytes a pixel: 40 fit in 64 MiB, the 41st does not.
    const QByteArray png = pngOf(quadrantsOfSize(640, 640));
    // 1,638,400 bytes. Forty make 65,536,000, under the 67,108,864 of 64 MiB; forty-one make
    // 67,174,400, which is over.
    const qint64 each = 640 * 4 * 640;
    std::vector<QString> paths;
    for (int i = 0; i < 41; ++i)
        paths.push_back(writeFile(folder.file(QStringLiteral("%1.png").arg(i)), png));
    for (int i = 0; i < 40; ++i)
        ASSERT_FALSE(thumbnailOf(paths[size_t(i)]).isNull());
    EXPECT_EQ(cache.count(), 40);
    EXPECT_EQ(cache.totalCost(), 40 * each);
    EXPECT_FALSE(cache.cached(paths[0]).isNull());

    ASSERT_FALSE(thumbnailOf(paths[40]).isNull());
    EXPECT_EQ(cache.count(), 40);
    EXPECT_EQ(cache.totalCost(), 40 * each);
    EXPECT_LE(cache.totalCost(), ThumbnailCache::totalCostLimit);
    EXPECT_TRUE(cache.cached(paths[1]).isNull());
    EXPECT_FALSE(cache.cached(paths[0]).isNull());
}

TEST_F(ThumbnailCacheTest, WithTwoDecodersOneSlowFileDoesNotHoldUpTheNext)
{
    auto second = std::make_shared<WatchedDecoder>();
    // Work is expected to go to the first decoder in the list while both are idle; the wait for
    // the hold below depends on it.
    ThumbnailCache pool({decoder, second});
    ASSERT_EQ(pool.decoderCount(), 2);
    const QString slow = imageFile("slow.png");
    const QString next = imageFile("next.png");
    decoder->holdNextDecode();
    std::optional<QImage> slowResult;
    const ThumbnailRequest slowRequest = pool.thumbnail(slow, [&](QImage image) { slowResult = image; });
    decoder->waitUntilHeld();

    // Asked twice while the first decoder is held: one decode on the other decoder answers both.
    std::optional<QImage> a;
    std::optional<QImage> b;
    const ThumbnailRequest first = pool.thumbnail(next, [&](QImage image) { a = image; });
    const ThumbnailRequest again = pool.thumbnail(next, [&](QImage image) { b = image; });
    const bool answered = waitUntil([&] { return a && b; });
    // Released before the assertion, because a failed ASSERT leaves the test at once and the
    // decode would stay held.
    decoder->release();
    ASSERT_TRUE(answered) << "the second file waited behind the first";
    EXPECT_EQ(a->size(), QSize(64, 48));
    EXPECT_EQ(b->cacheKey(), a->cacheKey());
    // The slow decode may be finished by now, but no events have been processed since the release,
    // so its answer cannot have arrived.
    EXPECT_FALSE(slowResult.has_value());
    EXPECT_EQ(second->decodeCount(), 1);
    EXPECT_FALSE(second->anyDecodeOnMainThread());

    ASSERT_TRUE(waitUntil([&] { return slowResult.has_value(); }));
    EXPECT_EQ(slowResult->size(), QSize(64, 48));
    EXPECT_EQ(decoder->decodeCount(), 1);
    EXPECT_EQ(pool.count(), 2);
}

TEST_F(ThumbnailCacheTest, DestroyingTheCacheCallsNoOneLater)
{
    bool called = false;
    ThumbnailRequest request;
    {
        // Works with the fixture's decoder, which outlives it.
        ThumbnailCache shortLived(decoder);
        request = shortLived.thumbnail(imageFile("a.png"), [&](QImage) { called = true; });
    }
    // The request outlives its cache and must still be able to answer, as no longer pending.
    EXPECT_FALSE(request.isPending());
    // Gives the same decoder more work and processes events meanwhile, so a stray answer from the
    // destroyed cache would have had time to arrive.
    EXPECT_FALSE(thumbnailOf(imageFile("later.png")).isNull());
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

} // namespace
