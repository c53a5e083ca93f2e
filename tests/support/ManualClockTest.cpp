#include "support/ManualClock.h"

#include <future>
#include <gtest/gtest.h>

using namespace tessary;
using namespace std::chrono_literals;

TEST(ManualClock, SleeperWakesOnlyOnceTheClockPassesItsDeadline)
{
    ManualClock clock(Timestamp::fromUnixSeconds(100));
    std::future<bool> sleeper = std::async(std::launch::async, [&] { return clock.sleepFor(2s, {}); });
    ASSERT_TRUE(clock.waitUntilAsleep(2s));
    clock.advance(1s);
    ASSERT_TRUE(clock.waitUntilAsleep(2s)) << "one second short, still asleep";
    EXPECT_EQ(sleeper.wait_for(0s), std::future_status::timeout);
    clock.advance(1s);
    EXPECT_TRUE(sleeper.get());
    EXPECT_EQ(clock.now(), Timestamp::fromUnixSeconds(102));
    EXPECT_EQ(clock.continuousNow(), 2s);
}

TEST(ManualClock, StopEndsASleepEarly)
{
    ManualClock clock;
    std::stop_source stop;
    std::future<bool> sleeper =
        std::async(std::launch::async, [&] { return clock.sleepFor(1h, stop.get_token()); });
    ASSERT_TRUE(clock.waitUntilAsleep(1h));
    stop.request_stop();
    EXPECT_FALSE(sleeper.get());
    EXPECT_FALSE(clock.waitUntilAsleep(1h, 10ms)) << "nobody sleeps any more";
}
