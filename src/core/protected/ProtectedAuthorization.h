#pragma once

#include "core/protected/ProtectedError.h"

#include <QUuid>
#include <functional>
#include <mutex>
#include <stop_token>
#include <type_traits>

namespace tessary {

// The token of one unlocked period of the protected area. The session makes one at each unlock and
// revokes it when it locks; everyone who writes protected data holds it (shared, compared by identity)
// and writes only through it, so once revoke() has returned no such write is running or can start.
class ProtectedAuthorization {
public:
    ProtectedAuthorization();
    ProtectedAuthorization(const ProtectedAuthorization&) = delete;
    ProtectedAuthorization& operator=(const ProtectedAuthorization&) = delete;

    // Tells unlocked periods apart; fixed at creation.
    const QUuid& id() const noexcept { return m_id; }

    // Throws ProtectedError locked once revoked, else CancelledError when stop was requested.
    void check(std::stop_token stop = {}) const;

    // Runs body while no revocation can take effect, after the same tests as check(); the body's own
    // failure passes through. The body must not use this token again (the lock is not recursive).
    template <class Body> std::invoke_result_t<Body&> perform(Body&& body, std::stop_token stop = {}) const
    {
        std::lock_guard lock(m_mutex);
        throwIfUnusable(stop);
        return std::invoke(body);
    }

    // Final: the token never becomes usable again. Waits for a body that perform() is running.
    void revoke();

private:
    void throwIfUnusable(const std::stop_token& stop) const;

    const QUuid m_id;
    mutable std::mutex m_mutex;
    bool m_revoked = false;
};

} // namespace tessary
