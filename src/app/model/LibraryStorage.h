#pragma once

#include "app/model/LibraryLocations.h"
#include "core/common/SerialExecutor.h"

#include <QObject>

#include <memory>
#include <utility>

namespace tessary {

class Clock;
class ImageStore;
class OCRQueue;

// The library's store, its text recognition queue and the one serial executor the main thread reaches
// the store through. Each part of the model that reads or writes the library runs its work here and
// continues on the main thread with the answer. Opens nothing at construction.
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
        run(*m_executor, [this, work = std::forward<Work>(work)]() mutable {
            return work(availableStore());
        }).then(context, std::forward<Continuation>(continuation));
    }

    // Large values the main thread is done with are freed on the store's thread.
    template <class Value> void releaseOffMainThread(QObject* context, Value&& value)
    {
        run(*m_executor, [held = std::forward<Value>(value)] {}).then(context, [](Outcome<void>) {});
    }

private:
    LibraryLocations m_locations;
    // Destroyed in reverse: the executor ends before the queue and the store.
    std::unique_ptr<ImageStore> m_store;
    std::unique_ptr<OCRQueue> m_ocrQueue;
    std::unique_ptr<SerialExecutor> m_executor;
};

} // namespace tessary
