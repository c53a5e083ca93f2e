#include "platform/unavailable/UnavailableGlobalHotKeys.h"

namespace tessary {

GlobalHotKeys::Registration UnavailableGlobalHotKeys::add(int, const KeyCombination&)
{
    return Registration::unsupported;
}

void UnavailableGlobalHotKeys::remove(int) {}

} // namespace tessary
