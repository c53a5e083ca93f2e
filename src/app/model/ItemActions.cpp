/*
 * Carries out edits, copies and text recognition retries for a single capture. An edit changes the
 * listed entry first and reaches the detail writer only when a stored detail differs. Retries and
 * image copies do their slow part through the library's storage and report back in a callback,
 * while a file copy puts only the file's URL on the clipboard and finishes at once.
 */
#include "app/model/ItemActions.h"

#include "app/model/DetailWrites.h"
#include "app/model/LibraryCatalog.h"
#include "app/model/LibraryFeedback.h"
#include "app/model/LibraryStorage.h"
#include "core/capture/ClipboardService.h"
#include "core/common/FileReader.h"
#include "core/common/UserMessage.h"
#include "core/library/store/ImageStore.h"
#include "core/lifecycle/ApplicationActivity.h"
#include "platform/Clipboard.h"

#include <QUrl>

#include <memory>
#include <utility>

namespace tessary {

namespace {

// Larger library files are not put on the clipboard.
constexpr qint64 kCopyReadLimit = qint64(1) << 30;

// Compares just the five details that are written to the store; a change to another field alone
// counts as no change to save.
bool sameDetails(const LibraryItem& a, const LibraryItem& b)
{
    return a.title == b.title && a.favorite == b.favorite && a.tags == b.tags && a.category == b.category &&
           a.notes == b.notes;
}

} // namespace

ItemActions::ItemActions(Parts parts, QObject* parent)
    : QObject(parent)
    , m_parts(std::move(parts))
{}

void ItemActions::updateItem(const LibraryItem& item, const std::function<void(LibraryItem&)>& change)
{
    if (m_parts.activity.isTerminating())
        return;
    // The edit starts from the entry as listed now, not from the caller's item, which may be
    // older. An item no longer listed is left alone.
    const LibraryItem* listed = m_parts.catalog.find(item.id);
    if (!listed)
        return;
    // Copied by value, because replaceItems puts another entry in the place the pointer leads to,
    // and the old details are still compared afterwards.
    const LibraryItem old = *listed;
    LibraryItem edited = old;
    change(edited);
    m_parts.replaceItems({edited});

    // The list already shows the edit at this point; fixtures and edits that change nothing simply
    // skip the write. Setting a title to the text it already has ends here.
    if (edited.isFixture() || sameDetails(old, edited))
        return;
    m_parts.detailWrites.write(edited);
}

void ItemActions::retryOCR(const LibraryItem& item)
{
    m_parts.activity.runOperation(
        QString(ApplicationActivity::libraryOperation), [&](OperationLease operationLease) {
            // Shared so that the store's callback can pass it on to the reload's: the operation
            // lasts until the capture has been read again, not just until the store has answered.
            auto lease = std::make_shared<OperationLease>(std::move(operationLease));
            m_parts.storage.onStore(
                this, [id = item.id](ImageStore& store) { store.retryOCR(id); },
                [this, id = item.id, lease](Outcome<void> outcome) {
                    if (!outcome.succeeded()) {
                        m_parts.feedback.reportFailure(outcome.error());
                        return;
                    }
                    m_parts.reloadItems({id}, [lease] { lease->release(); });
                });
        });
}

void ItemActions::copyImage(const LibraryItem& item, Clipboard& clipboard, CopyCompletion completion)
{
    if (item.isVideo()) {
        copyFile(item, clipboard, std::move(completion));
        return;
    }
    // Sets the status before the completion runs, so a caller that reads the status there sees
    // this copy's text. The failed read below does not go through it.
    const auto finish = [this, completion](bool copied, const QString& message) {
        m_parts.feedback.setStatus(message);
        if (completion)
            completion(CopyOutcome{.copied = copied, .message = message});
    };
    // An item without a URL has no file to read and is answered at once.
    if (!item.url) {
        finish(false, QStringLiteral("Fixture only \u2022 capture an image to copy real pixels"));
        return;
    }
    run(m_parts.storage.executor(), [path = item.url->toString()] {
        return FileReader::readAll(path, kCopyReadLimit);
    }).then(this, [this, &clipboard, completion, finish](Outcome<QByteArray> read) {
        if (!read.succeeded()) {
            m_parts.feedback.reportFailure(read.error());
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

void ItemActions::copyFile(const LibraryItem& item, Clipboard& clipboard, CopyCompletion completion)
{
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
    m_parts.feedback.setStatus(message);
    if (completion)
        completion(CopyOutcome{.copied = written, .message = message});
}

} // namespace tessary
