#include "core/protected/ProtectedKey.h"

#include "core/protected/ProtectedError.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace tessary {

ProtectedKey::ProtectedKey(QByteArrayView bytes)
{
    if (bytes.size() != qsizetype(kSize))
        throw ProtectedError(ProtectedError::Code::missingKey);
    std::copy_n(reinterpret_cast<const unsigned char*>(bytes.data()), kSize, m_bytes.begin());
}

ProtectedKey::ProtectedKey(ProtectedKey&& other) noexcept
    : m_bytes(other.m_bytes)
{
    other.wipe();
}

ProtectedKey& ProtectedKey::operator=(ProtectedKey&& other) noexcept
{
    if (this != &other) {
        m_bytes = other.m_bytes;
        other.wipe();
    }
    return *this;
}

ProtectedKey::~ProtectedKey()
{
    wipe();
}

void ProtectedKey::wipe() noexcept
{
    // A plain fill of memory about to be released may be removed by the compiler; this one is not.
    OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
}

} // namespace tessary
