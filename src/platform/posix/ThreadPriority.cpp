#include "platform/posix/ThreadPriority.h"

#include <sys/resource.h>
#include <unistd.h>

namespace tessary::ThreadPriority {

namespace {

// The niceness of background work: well below the program's other threads, above idle.
constexpr int kBackgroundNiceness = 10;

} // namespace

void lowerForBackgroundWork()
{
    // On Linux the niceness belongs to each thread, and new threads inherit their creator's.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kBackgroundNiceness);
}

} // namespace tessary::ThreadPriority
