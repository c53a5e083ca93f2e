#pragma once

#include "platform/GlobalHotKeys.h"

namespace tessary {

// The shortcuts of a session that offers no system-wide key grabs: no combination can be registered,
// so none ever acts; the program's own menus still work.
class UnavailableGlobalHotKeys final : public GlobalHotKeys {
public:
    using GlobalHotKeys::GlobalHotKeys;

    bool offered() const override { return false; }

    void add(int id, const KeyCombination& combination, Answer done) override;
    void remove(int id) override;
};

} // namespace tessary
