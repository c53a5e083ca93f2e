/*
 * Puts a library item on the clipboard, as picture data or as a reference to its file, and reports
 * how it went. Videos take the file route at once, while a picture is first read on the storage
 * executor, so its result arrives later. An item without a file is answered within the call
 * itself, so a caller's completion may run before the copy method returns.
 */
#include "app/model/LibraryModel.h"
#include "core/capture/ClipboardService.h"
#include "core/common/FileReader.h"
#include "core/common/UserMessage.h"
#include "platform/Clipboard.h"

#include <QUrl>

namespace tessary {

namespace {

// Larger library files are not put on the clipboard.
constexpr qint64 kCopyReadLimit = qint64(1) << 30;

} // namespace

void LibraryModel::copyImage(const LibraryItem& item, Clipboard& clipboard, CopyCompletion completion)
{
    if (item.isVideo()) {
        copyFile(item, clipboard, std::move(completion));
        return;
    }
    const auto finish = [this, completion](bool copied, const QString& message) {
        m_feedback.setStatus(message);
        if (completion)
            completion(CopyOutcome{.copied = copied, .message = message});
    };
    if (!item.url) {
        finish(false, QStringLiteral("Fixture only \u2022 capture an image to copy real pixels"));
        return;
    }
    // The clipboard is held by reference until the read has ended, so it must outlive it. The path
    // is copied out because the item may be gone by then.
    run(m_storage->executor(), [path = item.url->toString()] {
        return FileReader::readAll(path, kCopyReadLimit);
    }).then(this, [this, &clipboard, completion, finish](Outcome<QByteArray> read) {
        if (!read.succeeded()) {
            m_feedback.reportFailure(read.error());
            // The status line keeps what it said; the one asking hears why this copy failed.
            if (completion)
                completion(CopyOutcome{.copied = false, .message = userMessage(read.error())});
            return;
        }
        const bool copied = ClipboardService::copyImage(read.value(), clipboard);
        finish(copied, copied ? QStringLiteral("Image copied \u2022 ready to paste")
                              : QStringLiteral("Image could not be copied"));
    });
}

void LibraryModel::copyFile(const LibraryItem& item, Clipboard& clipboard, CopyCompletion completion)
{
    // The clipboard and the status line stay as they were; only the completion hears of it.
    if (!item.url) {
        if (completion)
            completion(CopyOutcome{.copied = false, .message = QStringLiteral("Could not copy file")});
        return;
    }
    const QByteArray url = QUrl::fromLocalFile(*item.url).toEncoded();
    clipboard.clearContents();
    // The list of URLs most programs read, and the form GNOME's file manager pastes as a file.
    const bool written = clipboard.write({
        {QStringLiteral("text/uri-list"), url + "\r\n"},
        {QStringLiteral("x-special/gnome-copied-files"), "copy\n" + url},
    });
    const QString message = written ? QStringLiteral("File copied") : QStringLiteral("Could not copy file");
    m_feedback.setStatus(message);
    if (completion)
        completion(CopyOutcome{.copied = written, .message = message});
}

} // namespace tessary
