#pragma once

#include <cstdint>

namespace tessary {

// The two points of an item write that the store reports, and at which a test can make the write fail.
enum class ProtectedCommitPhase : std::uint8_t {
    // The sealed record is durably written as a staged file and its folder is flushed.
    ciphertextStaged,
    // The staged file is renamed onto the item's file and both folders are flushed.
    promoted,
};

} // namespace tessary
