/*
 * Has dlsym search the process's global symbol scope for a name.
 */
#include "platform/posix/LoadedSymbol.h"

#include <dlfcn.h>

namespace tessary {

void* loadedSymbol(const char* name)
{
    return ::dlsym(RTLD_DEFAULT, name);
}

} // namespace tessary
