#include "app/capture/SystemClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace tessary {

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
