#pragma once

#include "platform/Clipboard.h"

#include <QByteArrayView>
#include <optional>
#include <stop_token>

namespace tessary {

class ProtectedAuthorization;

// Puts readable copies of protected images on the clipboard for the protected session, and takes the
// last one off again later, but only while nobody has copied anything since. Main thread only.
class ProtectedClipboard {
public:
    explicit ProtectedClipboard(Clipboard& clipboard);
    ProtectedClipboard(const ProtectedClipboard&) = delete;
    ProtectedClipboard& operator=(const ProtectedClipboard&) = delete;

    // Copies the image (marked for clipboard managers to skip) while the authorization is live, so
    // that no copy starts once locking has begun. Throws ProtectedError locked for a revoked
    // authorization, CancelledError when stop was requested, ProtectedError invalidImage when the
    // image could not be decoded, encoded or written.
    void write(QByteArrayView data, const ProtectedAuthorization& authorization, std::stop_token stop = {});

    // Clears the clipboard when it still holds the last copy written here, unchanged; in every case
    // forgets that copy.
    void clearIfUnchanged();

private:
    Clipboard& m_clipboard;
    // The clipboard's change count right after the last successful write.
    std::optional<qint64> m_changeCount;
};

} // namespace tessary
