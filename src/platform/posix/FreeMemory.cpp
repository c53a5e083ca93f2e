/*
 * Asks the C library's allocator to trim its heaps, keeping no padding.
 */
#include "platform/posix/FreeMemory.h"

#include <malloc.h>

namespace tessary::FreeMemory {

void returnToSystem()
{
    malloc_trim(0);
}

} // namespace tessary::FreeMemory
