// The model's part in quitting and waking: the last writes, the ordered stop of its background work.
#include "app/model/LibraryModel.h"

#include "core/library/ocr/OCRQueue.h"
#include "core/library/store/ImageStore.h"
#include "core/lifecycle/ApplicationActivity.h"

#include <utility>

namespace tessary {

namespace {

// How long a quit waits for a text recognition to stop before abandoning it.
constexpr std::chrono::milliseconds kOCRStopWait{1000};

struct RetryResult {
    QStringList written{};
    std::exception_ptr failure{};
};

} // namespace

void LibraryModel::flushPendingWrites(std::function<void(std::exception_ptr failure)> finished)
{
    // Those who keep something open until everything is written hear of it before the caller.
    auto done = [this, finished = std::move(finished)](std::exception_ptr failure) {
        if (!failure)
            emit pendingWritesFlushed();
        finished(failure);
    };
    // The running writer is not cancelled: it writes every queued batch, after its pause, first.
    whenMetadataWritten([this, done = std::move(done)]() mutable {
        // The failed writes as they are now, each tried once more in the dictionary's own order; the
        // first that fails again ends the flush and leaves the rest untried.
        const QList<LibraryItem> failed = m_failedMetadata.values();
        if (failed.isEmpty()) {
            done(nullptr);
            return;
        }
        onStore(
            [failed](ImageStore& store) {
                RetryResult result;
                for (const LibraryItem& item : failed) {
                    try {
                        store.updateMetadata(item.id, item.title, item.favorite, item.tags, item.category,
                                             item.notes);
                    } catch (...) {
                        result.failure = std::current_exception();
                        break;
                    }
                    result.written.append(item.id);
                }
                return result;
            },
            [this, done = std::move(done)](Outcome<RetryResult> outcome) {
                if (!outcome.succeeded()) {
                    done(outcome.error());
                    return;
                }
                RetryResult result = std::move(outcome).value();
                for (const QString& id : std::as_const(result.written))
                    m_failedMetadata.remove(id);
                // The status and error stay as they are: the caller says what failed.
                done(result.failure);
            });
    });
}

void LibraryModel::shutdown(std::function<void()> done)
{
    // Text recognition stops at its next word and the job it held is given back. Tesseract's page
    // layout does not stop, so the quit waits for it only briefly, with the event loop running; a
    // recognition still under way then is abandoned and its job runs again at the next start.
    m_ocrQueue->stop(kOCRStopWait, std::move(done));
}

void LibraryModel::didWake()
{
    if (m_services.activity.isTerminating())
        return;
    // The calendar timer did not run while the computer slept.
    checkCalendarDay();
}

} // namespace tessary
