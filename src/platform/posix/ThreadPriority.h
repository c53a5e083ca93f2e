#pragma once

namespace tessary::ThreadPriority {

// Makes the calling thread, and the threads it starts from then on, give way on the processor to the
// program's other threads: for long background work (an export whose encoder keeps every core busy)
// beside the short work a user waits for. Best effort: a refusal leaves the priority as it was.
void lowerForBackgroundWork();

} // namespace tessary::ThreadPriority
