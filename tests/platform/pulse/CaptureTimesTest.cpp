#include "platform/pulse/CaptureTimes.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace tessary;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 48000;
constexpr qint64 kRead = 480;

// Reads of 10 ms from a capture whose first sample was taken at 5 s, each arriving its delay after its last
// sample was taken; from read gapAt on, the server has left out 200 ms of samples. From read exactFrom on,
// every read must be timed at its first sample's true time plus the least delay there is: 3 ms.
struct Case {
    const char* name;
    std::function<std::chrono::nanoseconds(int read)> delay;
    int gapAt;
    int exactFrom;
};

TEST(CaptureTimes, theSamplesAreTimedByTheirCountFromTheEarliestArrivalOfTheLastSecond)
{
    // Arrivals held up by anything from nothing to 9 ms more, never two in a row the same.
    const auto jittered = [](int read) {
        static constexpr std::chrono::milliseconds extra[] = {0ms, 4ms, 1ms, 9ms};
        return 3ms + extra[read % 4];
    };
    const Case cases[] = {
        {"jittered arrivals", jittered, 1000, 0},
        // The first five reads wait in the server and come together with the fifth.
        {"a held-up start", [&](int read) { return read < 5 ? 3ms + (4 - read) * 10ms : jittered(read); },
         1000, 4},
        // The reader gets no turn for 300 ms, then reads what waited all at once.
        {"a reader held up",
         [&](int read) { return read >= 100 && read < 130 ? 3ms + (130 - read) * 10ms : jittered(read); },
         1000, 0},
        {"samples left out", jittered, 150, 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureTimes times(kRate, kRate);
        for (int read = 0; read < 400; ++read) {
            const std::chrono::nanoseconds taken =
                5s + std::chrono::milliseconds(read * 10) + (read >= c.gapAt ? 200ms : 0ms);
            const std::chrono::nanoseconds time = times.read(taken + 10ms + c.delay(read), kRead);
            if (read >= c.exactFrom) {
                ASSERT_EQ((time - taken).count(), std::chrono::nanoseconds(3ms).count()) << "read " << read;
            }
        }
    }
}

} // namespace
