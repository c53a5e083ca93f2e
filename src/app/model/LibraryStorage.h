#pragma once

#include "app/model/LibraryLocations.h"
#include "core/common/SerialExecutor.h"

#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace tessary {

class Clock;
class ImageStore;
class OCRQueue;

// The library's store, its text recognition queue and the one serial executor the main thread reaches
// the store through. Each part of the model that reads or writes the library runs its work here and
// continues on the main thread with the answer. Searches run on an executor of their own, so that they
// need not wait for a long read such as the whole list, yet never before the work queued ahead of them
// that may change what they find. Opens nothing at construction.
class LibraryStorage {
public:
    // The clock outlives the storage.
    LibraryStorage(LibraryLocations locations, Clock& clock);
    ~LibraryStorage();
    LibraryStorage(const LibraryStorage&) = delete;
    LibraryStorage& operator=(const LibraryStorage&) = delete;

    ImageStore& store() { return *m_store; }
    OCRQueue& ocrQueue() { return *m_ocrQueue; }
    SerialExecutor& executor() { return *m_executor; }

    // The store, checked on the store's thread before the library is first prepared: a restored
    // library must still be there, and the default database folder is made.
    ImageStore& availableStore();

    // Runs work(ImageStore&) on the store's executor and continuation(Outcome) on the main thread, unless
    // context has gone by then.
    template <class Work, class Continuation>
    void onStore(QObject* context, Work&& work, Continuation&& continuation)
    {
        // Numbered as queued, so the executor ends them in the order of their numbers.
        std::unique_lock order(m_orderLock);
        const std::uint64_t ticket = ++m_queued;
        auto pending = run(*m_executor, [this, ticket, work = std::forward<Work>(work)]() mutable {
            const Finished finished{*this, ticket};
            return work(availableStore());
        });
        order.unlock();
        std::move(pending).then(context, std::forward<Continuation>(continuation));
    }

    // The same for work that writes nothing, so a search queued after it need not wait for it.
    template <class Work, class Continuation>
    void readOnStore(QObject* context, Work&& work, Continuation&& continuation)
    {
        run(*m_executor, [this, work = std::forward<Work>(work)]() mutable {
            return work(availableStore());
        }).then(context, std::forward<Continuation>(continuation));
    }

    // Runs a search's work(ImageStore&) on the searches' executor once the work queued through onStore
    // before it has ended, beside any read still running, then continuation(Outcome) on the main thread.
    template <class Work, class Continuation>
    void searchOnStore(QObject* context, Work&& work, Continuation&& continuation)
    {
        const std::uint64_t ticket = lastOrdered();
        run(*m_searchExecutor, [this, ticket, work = std::forward<Work>(work)]() mutable {
            waitUntilFinished(ticket);
            return work(availableStore());
        }).then(context, std::forward<Continuation>(continuation));
    }

    // Large values the main thread is done with are freed on the store's thread.
    template <class Value> void releaseOffMainThread(QObject* context, Value&& value)
    {
        run(*m_executor, [held = std::forward<Value>(value)] {}).then(context, [](Outcome<void>) {});
    }

private:
    // Marks the end of one piece of ordered work, however it ends.
    struct Finished {
        LibraryStorage& storage;
        std::uint64_t ticket;
        ~Finished() { storage.finish(ticket); }
    };
    std::uint64_t lastOrdered();
    void finish(std::uint64_t ticket);
    void waitUntilFinished(std::uint64_t ticket);

    LibraryLocations m_locations;
    // The ordered work queued so far, and how much of it has ended (the executor runs it in order).
    std::mutex m_orderLock;
    std::condition_variable m_orderFinished;
    std::uint64_t m_queued = 0;
    std::uint64_t m_finished = 0;
    // Destroyed in reverse: the searches end first (their waits end with the store's work), then the
    // executor, before the queue and the store.
    std::unique_ptr<ImageStore> m_store;
    std::unique_ptr<OCRQueue> m_ocrQueue;
    std::unique_ptr<SerialExecutor> m_executor;
    std::unique_ptr<SerialExecutor> m_searchExecutor;
};

} // namespace tessary
