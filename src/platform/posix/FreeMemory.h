#pragma once

namespace tessary::FreeMemory {

// Hands the heap's free pages back to the system. After work on several threads has freed much, the
// allocator keeps those pages in each thread's heap, where they count as resident until reused.
void returnToSystem();

} // namespace tessary::FreeMemory
