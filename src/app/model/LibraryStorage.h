#pragma once

#include "app/model/LibraryLocations.h"
#include "core/common/SerialExecutor.h"
#include "core/library/LibraryStorageUsage.h"
#include "core/library/store/CleanupPhase.h"
#include "core/library/store/VideoEditPhase.h"

#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace tessary {

class Clock;
class ImageStore;
class LibraryFeedback;
class MovieEditor;
class MovieReader;
class OCRQueue;

// What the store validates recordings and video edits with, and exports video edits with; a library given
// none saves neither.
struct MovieRoles {
    const MovieReader* reader = nullptr;
    const MovieEditor* editor = nullptr;
};

// The library's store, its text recognition queue and the one serial executor the main thread reaches
// the store through. Each part of the model that reads or writes the library runs its work here and
// continues on the main thread with the answer. Searches run on an executor of their own, so that they
// need not wait for a long read such as the whole list, yet never before the work queued ahead of them
// that may change what they find. The long middle of an export or a clean-up runs on a thread of its
// own, so the store's other work and the searches go on meanwhile. Opens nothing at construction. It
// also holds the last measure of the library's storage.
class LibraryStorage : public QObject {
    Q_OBJECT

public:
    // Called on the thread of the step that reaches each checkpoint of a video-edit save or a deletion
    // for good; lets a test hold one there.
    struct Checkpoints {
        std::function<void(VideoEditPhase)> videoEdit;
        std::function<void(CleanupPhase)> cleanup;
    };

    // The clock and the movie roles outlive the storage.
    LibraryStorage(LibraryLocations locations, Clock& clock, MovieRoles movies = {},
                   Checkpoints checkpoints = {});
    ~LibraryStorage() override;

    ImageStore& store() { return *m_store; }
    OCRQueue& ocrQueue() { return *m_ocrQueue; }
    SerialExecutor& executor() { return *m_executor; }

    const std::optional<LibraryStorageUsage>& storageUsage() const { return m_storageUsage; }
    void setStorageUsage(std::optional<LibraryStorageUsage> usage);
    // Measures the library's storage off the main thread into storageUsage; a failure goes to the
    // feedback's error and keeps the old figures. done runs at the end either way.
    void refreshStorageUsage(LibraryFeedback& feedback, std::function<void()> done = {});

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

    // For work with a long middle that must hold up neither the store's other work nor the searches:
    // first(ImageStore&) runs as work queued through onStore; its answer then goes to middle(ImageStore&,
    // Answer&) on the thread for long work, while the store's executor goes on; then to
    // last(ImageStore&, Answer&), run as work queued through onStore at that moment; and last's outcome
    // to continuation(Outcome) on the main thread, unless context has gone by then. A step that throws
    // ends the work with its exception. The answer is destroyed, on the thread of the step that ends
    // with it, before the outcome is handed on.
    template <class First, class Middle, class Last, class Continuation>
    void onStoreAroundLongWork(QObject* context, First&& first, Middle&& middle, Last&& last,
                               Continuation&& continuation)
    {
        using Answer = std::remove_cvref_t<std::invoke_result_t<First&, ImageStore&>>;
        using T = std::remove_cvref_t<std::invoke_result_t<Last&, ImageStore&, Answer&>>;
        Promise<T> promise;
        promise.pending().then(context, std::forward<Continuation>(continuation));
        postOrdered([this, promise, first = std::forward<First>(first), middle = std::forward<Middle>(middle),
                     last = std::forward<Last>(last)]() mutable {
            std::optional<Answer> answer;
            if (!tryStep(promise, answer, [&] { answer.emplace(first(availableStore())); }))
                return;
            postLong([this, promise, answer = std::move(answer), middle = std::move(middle),
                      last = std::move(last)]() mutable {
                if (!tryStep(promise, answer, [&] { middle(*m_store, *answer); }))
                    return;
                postOrdered([this, promise, answer = std::move(answer), last = std::move(last)]() mutable {
                    Outcome<T> outcome = outcomeOf([&] { return last(*m_store, *answer); });
                    answer.reset();
                    promise.finish(std::move(outcome));
                });
            });
        });
    }

    // Large values the main thread is done with are freed on the store's thread.
    template <class Value> void releaseOffMainThread(QObject* context, Value&& value)
    {
        run(*m_executor, [held = std::forward<Value>(value)] {}).then(context, [](Outcome<void>) {});
    }

signals:
    void storageUsageChanged();

private:
    // Marks the end of one piece of ordered work, however it ends.
    struct Finished {
        LibraryStorage& storage;
        std::uint64_t ticket;
        ~Finished() { storage.finish(ticket); }
    };
    std::uint64_t lastOrdered();
    // Queues task on the store's executor as ordered work, numbered as onStore numbers its work.
    void postOrdered(SerialExecutor::Task task);
    // Queues task on the thread for long work; once that has ended (the storage is being destroyed), runs
    // it on the calling thread.
    void postLong(SerialExecutor::Task task);
    // Runs one step of onStoreAroundLongWork; when it throws, drops the answer and then ends the work
    // with the exception. Answers whether the work goes on.
    template <class T, class Answer, class Step>
    static bool tryStep(const Promise<T>& promise, std::optional<Answer>& answer, Step&& step)
    {
        try {
            step();
            return true;
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            answer.reset();
            promise.finish(Outcome<T>::failure(failure));
            return false;
        }
    }
    void finish(std::uint64_t ticket);
    void waitUntilFinished(std::uint64_t ticket);

    LibraryLocations m_locations;
    std::optional<LibraryStorageUsage> m_storageUsage;
    // The ordered work queued so far, and how much of it has ended (the executor runs it in order).
    std::mutex m_orderLock;
    std::condition_variable m_orderFinished;
    std::uint64_t m_queued = 0;
    std::uint64_t m_finished = 0;
    // Destroyed in reverse: the long work ends first (handing its last steps to the executor), then the
    // searches (their waits end with the store's work), then the executor, before the queue and the
    // store.
    std::unique_ptr<ImageStore> m_store;
    std::unique_ptr<OCRQueue> m_ocrQueue;
    std::unique_ptr<SerialExecutor> m_executor;
    std::unique_ptr<SerialExecutor> m_searchExecutor;
    // Ended first, by the destructor; the executor may still hand it work meanwhile.
    std::mutex m_longWorkLock;
    std::unique_ptr<SerialExecutor> m_longWork;
};

} // namespace tessary
