#include "platform/qt/SystemClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHash>
#include <QMimeData>
#include <QStringList>
#include <QVariant>

namespace tessary {

namespace {

// Content whose data of a type is made the first time a program asks for it, then kept.
class DeferredMimeData final : public QMimeData {
public:
    explicit DeferredMimeData(DeferredClipboardItem item)
        : m_item(std::move(item))
    {}

    QStringList formats() const override
    {
        QStringList types;
        for (const auto& entry : m_item)
            types.append(entry.first);
        return types;
    }

protected:
    QVariant retrieveData(const QString& type, QMetaType) const override
    {
        for (const auto& [offered, source] : m_item) {
            if (offered != type)
                continue;
            auto made = m_made.find(type);
            if (made == m_made.end())
                made = m_made.insert(type, source());
            return made->isEmpty() ? QVariant() : QVariant(*made);
        }
        return {};
    }

private:
    DeferredClipboardItem m_item;
    mutable QHash<QString, QByteArray> m_made;
};

} // namespace

SystemClipboard::SystemClipboard(QObject* parent)
    : QObject(parent)
    , m_clipboard(QGuiApplication::clipboard())
{
    connect(m_clipboard, &QClipboard::dataChanged, this, [this] { ++m_changes; });
}

bool SystemClipboard::ownsContent() const
{
    return m_clipboard->ownsClipboard();
}

std::optional<QByteArray> SystemClipboard::data(const QString& type)
{
    const QMimeData* content = m_clipboard->mimeData();
    if (content == nullptr || !content->hasFormat(type))
        return std::nullopt;
    return content->data(type);
}

bool SystemClipboard::write(const ClipboardItem& item)
{
    auto* content = new QMimeData;
    for (const auto& [type, bytes] : item)
        content->setData(type, bytes);
    return take(content);
}

bool SystemClipboard::writeDeferred(const DeferredClipboardItem& item)
{
    return take(new DeferredMimeData(item));
}

bool SystemClipboard::take(QMimeData* content)
{
    // Setting the content replaces the previous one in a single step; clearing first would leave a
    // moment without content, which clipboard managers answer by restoring an older one.
    m_clipboard->setMimeData(content);
    // The clipboard hands back our own content only while it is really ours (on X11 it asks the
    // server who owns the selection), so a refused ownership reads as a failed write.
    return m_clipboard->mimeData() == content;
}

void SystemClipboard::clearContents()
{
    m_clipboard->clear();
}

} // namespace tessary
