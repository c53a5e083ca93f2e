#pragma once

#include <QtGlobal>
#include <memory>
#include <string_view>
#include <vector>

namespace tessary {

// Bytes of many small texts in a few large blocks, so that each text costs its own bytes and no heap
// block of its own. A stored text never moves while the arena lives; texts are given up as a whole by
// letting go of the arena, or counted as unused so that the owner knows when to copy the rest out.
class FoldedTextArena {
public:
    FoldedTextArena() = default;
    FoldedTextArena(FoldedTextArena&&) noexcept = default;
    FoldedTextArena& operator=(FoldedTextArena&&) noexcept = default;
    FoldedTextArena(const FoldedTextArena&) = delete;
    FoldedTextArena& operator=(const FoldedTextArena&) = delete;

    // A copy of bytes in the arena; null for no bytes.
    const char* store(std::string_view bytes);
    // Takes over the other arena's blocks; what was stored in it stays where it is.
    void adopt(FoldedTextArena&& other);
    // Counts bytes stored earlier as no longer used.
    void release(qint64 bytes) { m_unused += bytes; }

    // Bytes of the blocks, and of the texts counted as unused.
    qint64 heldBytes() const { return m_held; }
    qint64 unusedBytes() const { return m_unused; }

private:
    static constexpr size_t kBlockSize = size_t(1) << 20;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    char* m_free = nullptr;
    size_t m_left = 0;
    qint64 m_held = 0;
    qint64 m_unused = 0;
};

} // namespace tessary
