#include "core/common/SystemClock.h"

#include "support/EventLoop.h"

#include <QObject>
#include <gtest/gtest.h>

namespace tessary {
namespace {

using namespace std::chrono_literals;

TEST(SystemClockTest, TimerRunsOnceAfterItsDelayUnlessCancelled)
{
    Clock& clock = Clock::system();
    QObject context;
    int kept = 0;
    int cancelled = 0;
    const auto start = clock.continuousNow();
    std::chrono::nanoseconds ranAfter{};
    const auto timer = clock.startTimer(30ms, &context, [&] {
        ++kept;
        ranAfter = clock.continuousNow() - start;
    });
    auto dropped = clock.startTimer(10ms, &context, [&] { ++cancelled; });
    dropped.reset();

    ASSERT_TRUE(test::waitUntil([&] { return kept == 1; }));
    EXPECT_GE(ranAfter, 30ms);
    // The cancelled one's time has long passed; let any stray event run, then check nothing else ran.
    QThread::msleep(20);
    QCoreApplication::processEvents();
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(cancelled, 0);
}

} // namespace
} // namespace tessary
