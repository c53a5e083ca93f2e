#include "core/common/SerialExecutor.h"

#include "platform/common/Error.h"
#include "support/EventLoop.h"
#include "support/QtPrinting.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tessary {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// A context with state of its own, so a continuation called after its end touches freed memory.
class Receiver : public QObject {
public:
    std::vector<int> received;
};

// A thread running its own event loop, for contexts that do not live on the main thread.
class EventThread {
public:
    EventThread() { m_thread.start(); }
    ~EventThread()
    {
        m_thread.quit();
        m_thread.wait();
    }
    QThread* thread() { return &m_thread; }

private:
    QThread m_thread;
};

TEST(SerialExecutor, ContinuationRunsOnTheContextsThreadWithTheValue)
{
    for (const bool onOtherThread : {false, true}) {
        SCOPED_TRACE(onOtherThread ? "context on another thread" : "context on the main thread");
        SerialExecutor executor;
        // Declared before the thread, so it is destroyed once that thread has stopped.
        QObject context;
        EventThread other;
        if (onOtherThread)
            context.moveToThread(other.thread());
        QThread* const contextThread = context.thread();
        std::atomic<QThread*> workThread = nullptr;
        std::atomic<QThread*> continuationThread = nullptr;
        std::atomic<int> value = 0;
        run(executor, [&] {
            workThread = QThread::currentThread();
            return 42;
        }).then(&context, [&](Outcome<int> outcome) {
            value = outcome.value();
            continuationThread = QThread::currentThread();
        });
        ASSERT_TRUE(waitUntil([&] { return continuationThread != nullptr; }));
        EXPECT_EQ(value, 42);
        EXPECT_EQ(continuationThread, contextThread);
        EXPECT_NE(workThread, contextThread);
        EXPECT_NE(workThread, QThread::currentThread());
    }
}

TEST(SerialExecutor, MoveOnlyValuesAndWorkPassThrough)
{
    SerialExecutor executor;
    QObject context;
    auto input = std::make_unique<int>(7);
    std::unique_ptr<int> received;
    run(executor, [input = std::move(input)]() mutable {
        return std::move(input);
    }).then(&context, [&, offset = std::make_unique<int>(1)](Outcome<std::unique_ptr<int>> outcome) {
        received = std::move(outcome).value();
        *received += *offset;
    });
    ASSERT_TRUE(waitUntil([&] { return received != nullptr; }));
    EXPECT_EQ(*received, 8);
}

TEST(SerialExecutor, AThrownExceptionReachesTheContinuationUnchanged)
{
    SerialExecutor executor;
    QObject context;

    std::optional<Outcome<QString>> ownError;
    run(executor, []() -> QString {
        throw Error(QStringLiteral("The library is locked."));
    }).then(&context, [&](Outcome<QString> outcome) { ownError = std::move(outcome); });
    std::optional<Outcome<int>> libraryError;
    run(executor, []() -> int {
        throw std::runtime_error("basic_string::_M_create");
    }).then(&context, [&](Outcome<int> outcome) { libraryError = std::move(outcome); });
    ASSERT_TRUE(waitUntil([&] { return ownError && libraryError; }));

    EXPECT_FALSE(ownError->succeeded());
    ASSERT_TRUE(ownError->error());
    try {
        ownError->value();
        ADD_FAILURE() << "value() returned for a failed work";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), "The library is locked.");
    }

    EXPECT_FALSE(libraryError->succeeded());
    try {
        libraryError->value();
        ADD_FAILURE() << "value() returned for a failed work";
    } catch (const Error&) {
        ADD_FAILURE() << "a library's exception arrived as one of the system's own";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "basic_string::_M_create");
    }
}

TEST(SerialExecutor, VoidWorkReportsSuccessOrItsException)
{
    SerialExecutor executor;
    QObject context;
    std::atomic<bool> ran = false;
    std::optional<Outcome<void>> succeeded;
    std::optional<Outcome<void>> failed;
    run(executor, [&] { ran = true; }).then(&context, [&](Outcome<void> outcome) { succeeded = outcome; });
    run(executor, [] { throw CancelledError(); }).then(&context, [&](Outcome<void> outcome) {
        failed = outcome;
    });
    ASSERT_TRUE(waitUntil([&] { return succeeded && failed; }));

    EXPECT_TRUE(ran);
    EXPECT_TRUE(succeeded->succeeded());
    EXPECT_FALSE(succeeded->error());
    EXPECT_NO_THROW(succeeded->value());
    EXPECT_FALSE(failed->succeeded());
    EXPECT_THROW(failed->value(), CancelledError);
}

TEST(SerialExecutor, WorkRunsOneAtATimeInSubmissionOrder)
{
    constexpr int kThreads = 6;
    constexpr int kPerThread = 60;
    SerialExecutor executor;
    QObject context;
    std::atomic<int> running = 0;
    std::atomic<int> overlaps = 0;
    // Written by the works without a lock: only serial execution keeps it intact.
    std::vector<std::pair<int, int>> order;
    std::atomic<int> continued = 0;

    std::vector<std::thread> submitters;
    for (int t = 0; t < kThreads; ++t) {
        submitters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                run(executor, [&, t, i] {
                    if (running.fetch_add(1) != 0)
                        ++overlaps;
                    order.emplace_back(t, i);
                    // Widens the window in which a second call would overlap this one.
                    std::this_thread::yield();
                    running.fetch_sub(1);
                    return i;
                }).then(&context, [&continued](Outcome<int> outcome) {
                    if (outcome.succeeded())
                        ++continued;
                });
            }
        });
    }
    for (std::thread& submitter : submitters)
        submitter.join();
    ASSERT_TRUE(waitUntil([&] { return continued == kThreads * kPerThread; })) << continued;

    EXPECT_EQ(overlaps, 0);
    ASSERT_EQ(order.size(), std::size_t(kThreads * kPerThread));
    std::vector<int> next(kThreads, 0);
    for (const auto& [thread, index] : order) {
        EXPECT_EQ(index, next[thread]) << "submitter " << thread;
        next[thread] = index + 1;
    }

    // From one thread, the order is the submission order exactly, continuations included.
    std::vector<int> ran;
    std::vector<int> continuedInOrder;
    for (int i = 0; i < 100; ++i)
        run(executor, [&, i] {
            ran.push_back(i);
            return i;
        }).then(&context, [&](Outcome<int> outcome) { continuedInOrder.push_back(outcome.value()); });
    ASSERT_TRUE(waitUntil([&] { return continuedInOrder.size() == 100; }));
    std::vector<int> expected(100);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(continuedInOrder, expected);
    EXPECT_EQ(ran, expected);
}

TEST(SerialExecutor, ContinuationOfADestroyedContextIsDropped)
{
    SerialExecutor executor;
    QObject witness;
    bool witnessed = false;
    int calls = 0;

    // Destroyed while the work runs.
    std::promise<void> release;
    std::atomic<bool> firstRan = false;
    auto* early = new Receiver;
    run(executor, [&firstRan, gate = release.get_future()] {
        gate.wait();
        firstRan = true;
        return 1;
    }).then(early, [early, &calls](Outcome<int> outcome) {
        early->received.push_back(outcome.value());
        ++calls;
    });
    delete early;
    release.set_value();

    // Destroyed after the work finished and its call was posted, before the event loop ran it: the
    // next work starts only after the previous one's call is posted.
    std::promise<void> secondPosted;
    auto* late = new Receiver;
    run(executor, [] { return 2; }).then(late, [late, &calls](Outcome<int> outcome) {
        late->received.push_back(outcome.value());
        ++calls;
    });
    run(executor, [&secondPosted] { secondPosted.set_value(); }).then(&witness, [](Outcome<void>) {});
    secondPosted.get_future().wait();
    delete late;

    // Calls arrive in order, so once this one has, the dropped ones would have come before it.
    run(executor, [] {}).then(&witness, [&](Outcome<void>) { witnessed = true; });
    ASSERT_TRUE(waitUntil([&] { return witnessed; }));
    EXPECT_TRUE(firstRan);
    EXPECT_EQ(calls, 0);
}

TEST(SerialExecutor, ContextsDestroyedWhileTheirWorkFinishesAreNeverCalled)
{
    // The executor's thread hands each outcome over while the main thread destroys its context; every
    // context goes before the main thread runs its events, so no continuation may run at all.
    SerialExecutor executor;
    std::atomic<int> worksRun = 0;
    std::atomic<int> called = 0;
    constexpr int kRounds = 400;
    for (int i = 0; i < kRounds; ++i) {
        auto* context = new Receiver;
        run(executor, [&worksRun] {
            return ++worksRun;
        }).then(context, [context, &called](Outcome<int> outcome) {
            context->received.push_back(outcome.value());
            ++called;
        });
        // Varying delays meet the hand-over at different moments.
        for (int spin = 0; spin < i % 50; ++spin)
            std::this_thread::yield();
        delete context;
    }
    QObject witness;
    bool witnessed = false;
    run(executor, [] {}).then(&witness, [&](Outcome<void>) { witnessed = true; });
    ASSERT_TRUE(waitUntil([&] { return witnessed; }));
    EXPECT_EQ(worksRun, kRounds);
    EXPECT_EQ(called, 0);
}

TEST(SerialExecutor, DestroyingTheExecutorRunsTheQueuedWork)
{
    QObject context;
    std::atomic<int> ran = 0;
    int continued = 0;
    std::promise<void> release;
    std::thread opener;
    {
        SerialExecutor executor;
        run(executor, [&ran, gate = release.get_future()] {
            gate.wait();
            ++ran;
        }).then(&context, [&](Outcome<void>) { ++continued; });
        for (int i = 0; i < 20; ++i)
            run(executor, [&ran] { ++ran; }).then(&context, [&](Outcome<void>) { ++continued; });
        // Opened once the destructor is (most likely) waiting, so the queue is still full then.
        opener = std::thread([&release] {
            std::this_thread::sleep_for(100ms);
            release.set_value();
        });
    }
    EXPECT_EQ(ran, 21);
    opener.join();
    EXPECT_TRUE(waitUntil([&] { return continued == 21; })) << continued;
}

} // namespace
} // namespace tessary
