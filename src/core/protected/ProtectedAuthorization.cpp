#include "core/protected/ProtectedAuthorization.h"

namespace tessary {

ProtectedAuthorization::ProtectedAuthorization()
    : m_id(QUuid::createUuid())
{}

void ProtectedAuthorization::check(std::stop_token stop) const
{
    std::lock_guard lock(m_mutex);
    throwIfUnusable(stop);
}

void ProtectedAuthorization::revoke()
{
    std::lock_guard lock(m_mutex);
    m_revoked = true;
}

void ProtectedAuthorization::throwIfUnusable(const std::stop_token& stop) const
{
    // Revocation first: a cancelled task holding a revoked token is told the area is locked.
    if (m_revoked)
        throw ProtectedError(ProtectedError::Code::locked);
    throwIfStopped(stop);
}

} // namespace tessary
