#include "app/capture/ProtectedClipboard.h"

#include "core/capture/ClipboardService.h"
#include "core/protected/ProtectedAuthorization.h"

namespace tessary {

ProtectedClipboard::ProtectedClipboard(Clipboard& clipboard)
    : m_clipboard(clipboard)
{}

void ProtectedClipboard::write(QByteArrayView data, const ProtectedAuthorization& authorization,
                               std::stop_token stop)
{
    authorization.perform(
        [&] {
            if (!ClipboardService::copyImage(data, m_clipboard, ClipboardService::CopyKind::secret))
                throw ProtectedError(ProtectedError::Code::invalidImage);
            m_changeCount = m_clipboard.changeCount();
        },
        stop);
}

void ProtectedClipboard::clearIfUnchanged()
{
    // A newer copy of our own moves the count on; another program's copy also ends our ownership.
    if (m_changeCount && *m_changeCount == m_clipboard.changeCount() && m_clipboard.ownsContent())
        m_clipboard.clearContents();
    m_changeCount.reset();
}

} // namespace tessary
