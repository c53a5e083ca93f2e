#pragma once

#include <QByteArrayView>
#include <array>
#include <cstddef>

namespace tessary {

// The 256-bit key of one protected store. Its bytes live only here, inline, and are overwritten when the key
// is dropped or moved from; it is never copied, so no stray copy outlives the unlocked period.
class ProtectedKey {
public:
    static constexpr std::size_t kSize = 32;

    // Throws ProtectedError missingKey unless bytes holds exactly 32 bytes.
    explicit ProtectedKey(QByteArrayView bytes);
    ProtectedKey(ProtectedKey&& other) noexcept;
    ProtectedKey& operator=(ProtectedKey&& other) noexcept;
    ProtectedKey(const ProtectedKey&) = delete;
    ProtectedKey& operator=(const ProtectedKey&) = delete;
    ~ProtectedKey();

    const unsigned char* data() const noexcept { return m_bytes.data(); }

private:
    void wipe() noexcept;

    std::array<unsigned char, kSize> m_bytes{};
};

} // namespace tessary
