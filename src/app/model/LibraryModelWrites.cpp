// The user's detail edits: shown at once, written to the store by one debounced writer.
#include "app/model/LibraryModel.h"

#include "core/common/UserMessage.h"
#include "core/library/store/ImageStore.h"
#include "core/lifecycle/ApplicationActivity.h"

#include <utility>

namespace tessary {

namespace {

bool sameDetails(const LibraryItem& a, const LibraryItem& b)
{
    return a.title == b.title && a.favorite == b.favorite && a.tags == b.tags && a.category == b.category &&
           a.notes == b.notes;
}

struct WriteResult {
    QString id{};
    std::exception_ptr failure{};
};

} // namespace

void LibraryModel::updateItem(const LibraryItem& item, const std::function<void(LibraryItem&)>& change)
{
    if (m_services.activity.isTerminating())
        return;
    const auto index = m_itemIndices.constFind(item.id);
    if (index == m_itemIndices.cend())
        return;
    const LibraryItem old = m_items.at(*index);
    LibraryItem edited = old;
    change(edited);
    replaceItems({edited});

    if (edited.isFixture() || sameDetails(old, edited))
        return;
    ++m_metadataGeneration;
    m_pendingMetadata.insert(edited.id, edited);
    if (!m_metadataWrite) {
        m_metadataWrite = true;
        writeMetadataPass();
    }
}

void LibraryModel::writeMetadataPass()
{
    if (m_pendingMetadata.isEmpty()) {
        finishMetadataWrite();
        return;
    }
    // Edits of the same capture within the pause are written once, with their last values.
    m_metadataDelay = m_services.clock.startTimer(kMetadataWriteDelay, this, [this] {
        QHash<QString, LibraryItem> batch = std::exchange(m_pendingMetadata, {});
        // A version whose write failed goes out again with the next pass, unless it was edited since
        // or left the library.
        for (auto failed = m_failedMetadata.begin(); failed != m_failedMetadata.end();) {
            if (!m_itemIndices.contains(failed.key())) {
                failed = m_failedMetadata.erase(failed);
                continue;
            }
            if (!batch.contains(failed.key()))
                batch.insert(failed.key(), failed.value());
            ++failed;
        }
        onStore(
            [batch](ImageStore& store) {
                std::vector<WriteResult> results;
                for (auto entry = batch.cbegin(); entry != batch.cend(); ++entry) {
                    const LibraryItem& item = entry.value();
                    WriteResult result{.id = entry.key()};
                    try {
                        store.updateMetadata(item.id, item.title, item.favorite, item.tags, item.category,
                                             item.notes);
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
                    reportFailure(result.failure, QStringLiteral("Could not save screenshot details: "));
                }
                writeMetadataPass();
            });
    });
}

void LibraryModel::finishMetadataWrite()
{
    m_metadataWrite = false;
    // Waiters may queue edits or start work that waits again; they see the writer ended.
    std::vector<std::function<void()>> waiters = std::exchange(m_metadataWaiters, {});
    for (const std::function<void()>& waiter : waiters)
        waiter();
}

void LibraryModel::whenMetadataWritten(std::function<void()> next)
{
    if (!m_metadataWrite) {
        next();
        return;
    }
    m_metadataWaiters.push_back(std::move(next));
}

} // namespace tessary
