#pragma once

namespace tessary {

// The address of a function some library already loaded into the process has under name, or nullptr
// when none has it. Nothing new is loaded.
void* loadedSymbol(const char* name);

} // namespace tessary
