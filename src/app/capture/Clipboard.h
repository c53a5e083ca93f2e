#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>
#include <utility>

namespace tessary {

// One clipboard content: its data under each MIME type it offers, in order of preference.
using ClipboardItem = QList<std::pair<QString, QByteArray>>;

// The system clipboard as the clipboard operations use it; SystemClipboard is the real one.
class Clipboard {
public:
    virtual ~Clipboard() = default;

    // Goes up whenever the content is replaced, by this program or by another one. Only compared.
    virtual qint64 changeCount() const = 0;
    // Whether the content on the clipboard is this program's own.
    virtual bool ownsContent() const = 0;
    // The current content's data of a MIME type; none when the content does not offer that type.
    virtual std::optional<QByteArray> data(const QString& type) = 0;
    // Replaces the content with the item; false when the clipboard did not take it.
    virtual bool write(const ClipboardItem& item) = 0;
    // Takes this program's content off the clipboard; another program's content stays.
    virtual void clearContents() = 0;
};

} // namespace tessary
