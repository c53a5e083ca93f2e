#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

namespace tessary {

// One clipboard content: its data under each MIME type it offers, in order of preference.
using ClipboardItem = QList<std::pair<QString, QByteArray>>;
// Data made when it is first asked for, on the main thread; it may wait for work still under way.
// Empty data means the type cannot be given after all.
using ClipboardDataSource = std::function<QByteArray()>;
// One clipboard content whose data is made on request, under each MIME type in order of preference.
using DeferredClipboardItem = QList<std::pair<QString, ClipboardDataSource>>;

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
    // The same for data made on request. A clipboard that cannot wait to be asked makes all of it now
    // and writes it, leaving out the types whose data came out empty.
    virtual bool writeDeferred(const DeferredClipboardItem& item)
    {
        ClipboardItem made;
        for (const auto& [type, source] : item) {
            if (QByteArray data = source(); !data.isEmpty())
                made.append({type, std::move(data)});
        }
        return write(made);
    }
    // Takes this program's content off the clipboard; another program's content stays.
    virtual void clearContents() = 0;
};

} // namespace tessary
