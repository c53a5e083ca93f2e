#include "app/capture/Clipboard.h"
#include "app/capture/ClipboardService.h"
#include "app/model/LibraryModel.h"
#include "core/common/FileReader.h"

#include <QUrl>

namespace tessary {

namespace {

// Larger library files are not put on the clipboard.
constexpr qint64 kCopyReadLimit = qint64(1) << 30;

} // namespace

void LibraryModel::copyImage(const LibraryItem& item, Clipboard& clipboard)
{
    if (item.isVideo()) {
        copyFile(item, clipboard);
        return;
    }
    if (!item.url) {
        setStatus(QStringLiteral("Fixture only \u2022 capture an image to copy real pixels"));
        return;
    }
    run(*m_executor, [path = *item.url] {
        return FileReader::readAll(path, kCopyReadLimit);
    }).then(this, [this, &clipboard](Outcome<QByteArray> read) {
        if (!read.succeeded()) {
            reportFailure(read.error());
            return;
        }
        setStatus(ClipboardService::copyImage(read.value(), clipboard)
                      ? QStringLiteral("Image copied \u2022 ready to paste")
                      : QStringLiteral("Image could not be copied"));
    });
}

void LibraryModel::copyFile(const LibraryItem& item, Clipboard& clipboard)
{
    if (!item.url)
        return;
    const QByteArray url = QUrl::fromLocalFile(*item.url).toEncoded();
    clipboard.clearContents();
    // The list of URLs most programs read, and the form GNOME's file manager pastes as a file.
    const bool written = clipboard.write({
        {QStringLiteral("text/uri-list"), url + "\r\n"},
        {QStringLiteral("x-special/gnome-copied-files"), "copy\n" + url},
    });
    setStatus(written ? QStringLiteral("File copied") : QStringLiteral("Could not copy file"));
}

} // namespace tessary
