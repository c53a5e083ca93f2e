#include "platform/posix/ThreadProcessorTime.h"

#include <ctime>

namespace tessary {

std::chrono::nanoseconds threadProcessorTime()
{
    timespec now{};
    // Cannot fail for the calling thread's own clock.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

} // namespace tessary
