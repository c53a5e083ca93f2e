/*
 * Keeps the feedback state and announces it, storing each new value before its signal goes out so
 * a slot that reads back sees it. Both report methods end in setError.
 */
#include "app/model/LibraryFeedback.h"

#include "core/common/UserMessage.h"

#include <utility>

namespace tessary {

void LibraryFeedback::setBusy(bool busy)
{
    if (std::exchange(m_busy, busy) != busy)
        emit busyChanged();
}

void LibraryFeedback::setBackingUp(bool backingUp)
{
    if (std::exchange(m_backingUp, backingUp) != backingUp)
        emit backingUpChanged();
}

void LibraryFeedback::setError(std::optional<QString> error)
{
    if (m_error == error)
        return;
    m_error = std::move(error);
    emit errorChanged();
}

void LibraryFeedback::setStatus(QString status)
{
    if (m_status == status)
        return;
    m_status = std::move(status);
    emit statusChanged();
}

void LibraryFeedback::reportError(const QString& text)
{
    if (!m_joinedErrors) {
        setError(text);
        return;
    }
    // With A already listed, reporting B shows A, a blank line, then B. An error set before
    // joining began is not in the list, so the first joined report replaces it.
    m_joinedErrors->append(text);
    setError(m_joinedErrors->join(QStringLiteral("\n\n")));
}

void LibraryFeedback::reportFailure(const std::exception_ptr& failure, const QString& prefix)
{
    const QString message = userMessage(failure);
    if (!message.isEmpty())
        reportError(prefix + message);
}

} // namespace tessary
