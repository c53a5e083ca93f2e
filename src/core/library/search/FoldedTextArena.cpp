#include "core/library/search/FoldedTextArena.h"

#include <cstring>

namespace tessary {

const char* FoldedTextArena::store(std::string_view bytes)
{
    if (bytes.empty())
        return nullptr;
    if (bytes.size() > m_left) {
        // A text larger than a block gets a block of its own; the current block stays open.
        const size_t size = std::max(kBlockSize, bytes.size());
        m_blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
        m_held += qint64(size);
        if (size > kBlockSize) {
            std::memcpy(m_blocks.back().get(), bytes.data(), bytes.size());
            m_unused += qint64(size - bytes.size());
            return m_blocks.back().get();
        }
        // What was left of the previous block is never used.
        m_unused += qint64(m_left);
        m_free = m_blocks.back().get();
        m_left = size;
    }
    char* at = m_free;
    std::memcpy(at, bytes.data(), bytes.size());
    m_free += bytes.size();
    m_left -= bytes.size();
    return at;
}

void FoldedTextArena::adopt(FoldedTextArena&& other)
{
    for (auto& block : other.m_blocks)
        m_blocks.push_back(std::move(block));
    m_held += other.m_held;
    // The rest of the other's open block is never used: this arena goes on filling its own.
    m_unused += other.m_unused + qint64(other.m_left);
    other.m_blocks.clear();
    other.m_free = nullptr;
    other.m_left = 0;
    other.m_held = 0;
    other.m_unused = 0;
}

} // namespace tessary
