/*
 * One mutex guards the flag and the attached connection, so cancel() either interrupts an attached
 * connection or leaves only the flag behind. Attaching does not look at the flag, so a cancel that
 * came earlier shows only through check() or isCancelled().
 */
#include "core/library/search/SearchCancellation.h"

#include "platform/common/Error.h"
#include "platform/sqlite/SqliteConnection.h"

namespace tessary {

void SearchCancellation::cancel()
{
    const std::lock_guard lock(m_lock);
    m_cancelled = true;
    // Under the lock, so the connection cannot be handed back to the pool while it is interrupted.
    if (m_connection)
        m_connection->interrupt();
}

bool SearchCancellation::isCancelled() const
{
    const std::lock_guard lock(m_lock);
    return m_cancelled;
}

void SearchCancellation::check() const
{
    if (isCancelled())
        throw CancelledError();
}

SearchCancellation::Attachment::Attachment(SearchCancellation* cancellation, SqliteConnection& connection)
    : m_cancellation(cancellation)
{
    // A null cancellation is allowed and makes the attachment do nothing.
    if (!m_cancellation)
        return;
    const std::lock_guard lock(m_cancellation->m_lock);
    m_cancellation->m_connection = &connection;
}

SearchCancellation::Attachment::~Attachment()
{
    if (!m_cancellation)
        return;
    const std::lock_guard lock(m_cancellation->m_lock);
    m_cancellation->m_connection = nullptr;
}

} // namespace tessary
