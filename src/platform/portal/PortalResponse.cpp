#include "platform/portal/PortalResponse.h"

namespace tessary {

std::optional<PortalResponse::Answer>
PortalResponse::waitUntil(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    m_answered.wait_until(lock, deadline, [this] { return m_answer.has_value(); });
    return m_answer;
}

void PortalResponse::response(uint code, const QVariantMap& results)
{
    {
        const std::lock_guard lock(m_mutex);
        // A request answers once; anything later is not ours to take.
        if (m_answer)
            return;
        m_answer = Answer{.code = code, .results = results};
    }
    m_answered.notify_all();
    emit answered(code, results);
}

} // namespace tessary
