/*
 * Checks the manual clock's promises to other tests: sleepers wake at their deadline or on a stop,
 * timers run in order at their own moments, and the wall clock can be set apart from continuous
 * time. The sleep tests run the sleeper on a second thread and wait for it to be asleep before
 * they act on it. The timer tests stay on one thread, where actions run inside advance, so their
 * results can be checked as soon as it returns.
 */
#include "support/ManualClock.h"

#include <QObject>
#include <future>
#include <gtest/gtest.h>
#include <string>

using namespace tessary;
using namespace std::chrono_literals;

TEST(ManualClock, SleeperWakesOnlyOnceTheClockPassesItsDeadline)
{
    ManualClock clock(Timestamp::fromUnixSeconds(100));
    std::future<bool> sleeper = std::async(std::launch::async, [&] { return clock.sleepFor(2s, {}); });
    // Without this wait the clock could advance before the sleeper has fixed its deadline, which
    // would then lie at 3s instead of 2s.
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
    // The answer expected is false, which takes the whole timeout, so the timeout is short.
    EXPECT_FALSE(clock.waitUntilAsleep(1h, 10ms)) << "nobody sleeps any more";
}

TEST(ManualClock, TimersRunInDeadlineOrderOnceTheirTimeHasCome)
{
    ManualClock clock;
    QObject context;
    std::vector<std::string> ran;
    const auto later = clock.startTimer(3s, &context, [&] { ran.push_back("later"); });
    const auto sooner = clock.startTimer(1s, &context, [&] { ran.push_back("sooner"); });
    // Shares its deadline with the timer before it, so only the order of starting decides which
    // runs first.
    const auto alsoSooner = clock.startTimer(1s, &context, [&] { ran.push_back("also sooner"); });
    EXPECT_EQ(clock.pendingTimers(), (std::vector<std::chrono::nanoseconds>{1s, 1s, 3s}));

    // One millisecond short of the earliest deadline.
    clock.advance(999ms);
    EXPECT_TRUE(ran.empty());
    clock.advance(5s);
    EXPECT_EQ(ran, (std::vector<std::string>{"sooner", "also sooner", "later"}));
    EXPECT_TRUE(clock.pendingTimers().empty());
}

TEST(ManualClock, CancelledOrOrphanedTimersNeverRun)
{
    ManualClock clock;
    int calls = 0;
    auto context = std::make_unique<QObject>();
    auto cancelled = clock.startTimer(1s, context.get(), [&] { ++calls; });
    const auto orphaned = clock.startTimer(1s, context.get(), [&] { ++calls; });
    // Two ways to lose a timer: the first one's handle goes, while the second keeps its handle and
    // loses its context.
    cancelled.reset();
    context.reset();
    clock.advance(2s);
    EXPECT_EQ(calls, 0);
}

TEST(ManualClock, ATimerStartedByATimerRunsInTheSameAdvanceWhenDue)
{
    ManualClock clock;
    QObject context;
    std::unique_ptr<ClockTimer> second;
    std::vector<std::chrono::nanoseconds> ranAt;
    const auto first = clock.startTimer(1s, &context, [&] {
        ranAt.push_back(clock.continuousNow());
        second = clock.startTimer(1s, &context, [&] { ranAt.push_back(clock.continuousNow()); });
    });
    // The first timer runs at 1s and starts the second, due at 1s + 1s = 2s. That is still within
    // the 3s target, so the same call runs it.
    clock.advance(3s);
    EXPECT_EQ(ranAt, (std::vector<std::chrono::nanoseconds>{1s, 2s}));
    EXPECT_EQ(clock.continuousNow(), 3s);
}

TEST(ManualClock, SettingTheWallClockLeavesTimersAndContinuousTimeAlone)
{
    ManualClock clock(Timestamp::fromUnixSeconds(100));
    QObject context;
    int calls = 0;
    const auto timer = clock.startTimer(2s, &context, [&] { ++calls; });
    clock.setWallClock(Timestamp::fromUnixSeconds(50'000));
    EXPECT_EQ(clock.now(), Timestamp::fromUnixSeconds(50'000));
    EXPECT_EQ(clock.continuousNow(), 0s);
    EXPECT_EQ(clock.pendingTimers(), (std::vector<std::chrono::nanoseconds>{2s}));
    EXPECT_EQ(calls, 0);
    clock.advance(2s);
    EXPECT_EQ(calls, 1);
    // The advance counts from the wall clock as it was set: 50'000 + 2.
    EXPECT_EQ(clock.now(), Timestamp::fromUnixSeconds(50'002));
}
