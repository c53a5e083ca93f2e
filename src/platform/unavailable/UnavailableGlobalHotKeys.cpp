/*
 * Answers each add with unsupported before returning, so remove has nothing to undo.
 */
#include "platform/unavailable/UnavailableGlobalHotKeys.h"

namespace tessary {

void UnavailableGlobalHotKeys::add(int, const KeyCombination&, Answer done)
{
    done(Registration::unsupported);
}

void UnavailableGlobalHotKeys::remove(int) {}

} // namespace tessary
