/*
 * Passes one portal answer from the thread that receives the signal to a thread blocked in
 * waitUntil, through an optional guarded by a mutex and a condition variable.
 */
#include "platform/portal/PortalResponse.h"

namespace tessary {

QString PortalResponse::requestPath(const QDBusConnection& bus, const QString& token)
{
    QString sender = bus.baseService();
    // The unique name ":1.42" becomes "1_42" in the path: the leading colon goes and dots turn
    // into underscores.
    sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + QLatin1Char('/') + token;
}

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
