#pragma once

#include "platform/GlobalHotKeys.h"
#include "support/EventLoop.h"

#include <optional>

namespace tessary::test {

// The answer to one add, waiting in the event loop for a desktop that answers later; nothing when none
// came.
inline std::optional<GlobalHotKeys::Registration> addAndWait(GlobalHotKeys& keys, int id,
                                                             const KeyCombination& combination)
{
    std::optional<GlobalHotKeys::Registration> answer;
    keys.add(id, combination, [&answer](GlobalHotKeys::Registration registration) { answer = registration; });
    waitUntil([&] { return answer.has_value(); });
    return answer;
}

} // namespace tessary::test
