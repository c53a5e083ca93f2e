#pragma once

#include "platform/Clipboard.h"

#include <QObject>

class QClipboard;
class QMimeData;

namespace tessary {

// The application's clipboard (on X11 the CLIPBOARD selection). Its change count counts the changes
// the clipboard has reported since this object was made: this program's own writes at once, another
// program's as soon as the event loop has delivered them. Main thread only.
class SystemClipboard final : public QObject, public Clipboard {
public:
    explicit SystemClipboard(QObject* parent = nullptr);

    qint64 changeCount() const override { return m_changes; }
    bool ownsContent() const override;
    std::optional<QByteArray> data(const QString& type) override;
    bool write(const ClipboardItem& item) override;
    // The types are offered at once; each one's data is made when a program first pastes it.
    bool writeDeferred(const DeferredClipboardItem& item) override;
    void clearContents() override;

private:
    // Makes the content (which it owns from here) the clipboard's; false when it did not become ours.
    bool take(QMimeData* content);

    QClipboard* m_clipboard;
    qint64 m_changes = 0;
};

} // namespace tessary
