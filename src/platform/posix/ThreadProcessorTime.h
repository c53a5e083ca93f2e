#pragma once

#include <chrono>

namespace tessary {

// The processor time the calling thread has used so far: work measured this way takes as long on a busy
// machine as on an idle one.
std::chrono::nanoseconds threadProcessorTime();

} // namespace tessary
