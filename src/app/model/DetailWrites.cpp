// The user's detail edits, written to the store by one debounced writer.
#include "app/model/DetailWrites.h"

#include "app/model/LibraryStorage.h"
#include "core/common/Clock.h"
#include "core/common/UserMessage.h"
#include "core/library/store/ImageStore.h"

#include <QStringList>

#include <utility>

namespace tessary {

namespace {

struct WriteResult {
    QString id{};
    std::exception_ptr failure{};
};

struct RetryResult {
    QStringList written{};
    std::exception_ptr failure{};
};

void writeDetails(ImageStore& store, const LibraryItem& item)
{
    store.updateMetadata(item.id, item.title, item.favorite, item.tags, item.category, item.notes);
}

} // namespace

DetailWrites::DetailWrites(LibraryStorage& storage, Clock& clock,
                           std::function<bool(const QString& id)> listed, QObject* parent)
    : QObject(parent)
    , m_storage(storage)
    , m_clock(clock)
    , m_listed(std::move(listed))
{}

DetailWrites::~DetailWrites() = default;

void DetailWrites::write(const LibraryItem& edited)
{
    ++m_metadataGeneration;
    m_pendingMetadata.insert(edited.id, edited);
    if (!m_metadataWrite) {
        m_metadataWrite = true;
        writeMetadataPass();
    }
}

void DetailWrites::writeMetadataPass()
{
    if (m_pendingMetadata.isEmpty()) {
        finishMetadataWrite();
        return;
    }
    // Edits of the same capture within the pause are written once, with their last values.
    m_metadataDelay = m_clock.startTimer(kMetadataWriteDelay, this, [this] {
        QHash<QString, LibraryItem> batch = std::exchange(m_pendingMetadata, {});
        // A version whose write failed goes out again with the next pass, unless it was edited since
        // or left the library.
        for (auto failed = m_failedMetadata.begin(); failed != m_failedMetadata.end();) {
            if (!m_listed(failed.key())) {
                failed = m_failedMetadata.erase(failed);
                continue;
            }
            if (!batch.contains(failed.key()))
                batch.insert(failed.key(), failed.value());
            ++failed;
        }
        m_storage.onStore(
            this,
            [batch](ImageStore& store) {
                std::vector<WriteResult> results;
                for (auto entry = batch.cbegin(); entry != batch.cend(); ++entry) {
                    WriteResult result{.id = entry.key()};
                    try {
                        writeDetails(store, entry.value());
                    } catch (...) {
                        result.failure = std::current_exception();
                    }
                    results.push_back(std::move(result));
                }
                return results;
            },
            [this, batch](Outcome<std::vector<WriteResult>> outcome) {
                std::vector<WriteResult> results;
                if (outcome.succeeded()) {
                    results = std::move(outcome).value();
                } else {
                    // The library could not be reached at all: every write of the batch failed.
                    for (auto entry = batch.cbegin(); entry != batch.cend(); ++entry)
                        results.push_back(WriteResult{.id = entry.key(), .failure = outcome.error()});
                }
                for (const WriteResult& result : results) {
                    if (!result.failure) {
                        m_failedMetadata.remove(result.id);
                        continue;
                    }
                    m_failedMetadata.insert(result.id, batch.value(result.id));
                    if (const QString message = userMessage(result.failure); !message.isEmpty())
                        emit writeFailed(message);
                }
                writeMetadataPass();
            });
    });
}

void DetailWrites::finishMetadataWrite()
{
    m_metadataWrite = false;
    // Waiters may queue edits or start work that waits again; they see the writer ended.
    std::vector<std::function<void()>> waiters = std::exchange(m_metadataWaiters, {});
    for (const std::function<void()>& waiter : waiters)
        waiter();
}

void DetailWrites::whenMetadataWritten(std::function<void()> next)
{
    if (!m_metadataWrite) {
        next();
        return;
    }
    m_metadataWaiters.push_back(std::move(next));
}

void DetailWrites::overlayUserDetails(LibraryItem& reloaded, const LibraryItem* current,
                                      bool editedMeanwhile) const
{
    const LibraryItem* source = nullptr;
    if (const auto pending = m_pendingMetadata.constFind(reloaded.id); pending != m_pendingMetadata.cend())
        source = &*pending;
    else if (const auto failed = m_failedMetadata.constFind(reloaded.id); failed != m_failedMetadata.cend())
        source = &*failed;
    else if (editedMeanwhile)
        source = current;
    if (!source)
        return;
    reloaded.title = source->title;
    reloaded.category = source->category;
    reloaded.favorite = source->favorite;
    reloaded.tags = source->tags;
    reloaded.notes = source->notes;
}

void DetailWrites::flushPendingWrites(std::function<void(std::exception_ptr failure)> finished)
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
        m_storage.onStore(
            this,
            [failed](ImageStore& store) {
                RetryResult result;
                for (const LibraryItem& item : failed) {
                    try {
                        writeDetails(store, item);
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

} // namespace tessary
