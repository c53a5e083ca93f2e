#include "platform/x11/SharedFramePool.h"
#include "platform/x11/X11Connection.h"
#include "support/XServer.h"

#include <gtest/gtest.h>
#include <set>
#include <vector>

using namespace tessary;

namespace {

std::set<xcb_shm_seg_t> takeEach(SharedFramePool& pool, int count, std::size_t bytes)
{
    std::vector<SharedFramePool::Lease> leases;
    std::set<xcb_shm_seg_t> segments;
    for (int i = 0; i < count; ++i) {
        leases.push_back(pool.take(bytes));
        EXPECT_TRUE(leases.back());
        segments.insert(leases.back().segment());
    }
    return segments;
}

// A stream's frames wait in a queue: every frame that comes back is kept, up to the number asked for, so the
// next grabs reuse memory the server already has instead of new memory.
TEST(SharedFramePoolKeeping, framesComeBackForReuseUpToTheNumberKept)
{
    auto connection = std::make_shared<X11Connection>(test::XServer::shared()->display());
    struct Case {
        std::size_t kept;
        std::size_t reused;
    };
    for (const Case c : {Case{1, 1}, Case{3, 3}, Case{8, 4}}) {
        SCOPED_TRACE(c.kept);
        const std::unique_ptr<SharedFramePool> pool = SharedFramePool::open(connection, c.kept);
        ASSERT_TRUE(pool);
        const std::set<xcb_shm_seg_t> first = takeEach(*pool, 4, 640 * 480 * 4);
        const std::set<xcb_shm_seg_t> second = takeEach(*pool, 4, 640 * 480 * 4);
        std::size_t reused = 0;
        for (const xcb_shm_seg_t segment : second)
            reused += first.contains(segment);
        EXPECT_EQ(reused, c.reused);
    }
}

} // namespace
