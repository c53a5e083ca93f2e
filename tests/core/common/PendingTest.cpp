/*
 * Checks chains of asynchronous steps that begin with work on a SerialExecutor and continue on the
 * threads of QObject contexts. A step receives the previous value or its whole Outcome, and what
 * it returns, or the result of pending work it returns, feeds the next step. Failures and
 * cancellations skip the value steps until one takes the Outcome, and destroying a context ends
 * the chain there. Promises used as gates hold work back so that the order can be observed. Most
 * results are plain variables, because the steps writing them run on the test's own thread while
 * it waits.
 */
#include "core/common/Pending.h"

#include "core/common/SerialExecutor.h"
#include "platform/common/Error.h"
#include "support/EventLoop.h"
#include "support/QtPrinting.h"

#include <QThread>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <vector>

namespace tessary {
namespace {

using test::waitUntil;

// A context with state of its own, so a step called after its end touches freed memory.
class StepOwner : public QObject {
public:
    std::vector<int> received;
};

// A thread running its own event loop, for a step that runs off the main thread.
class LoopThread {
public:
    LoopThread() { m_thread.start(); }
    ~LoopThread()
    {
        // The event loop has to end and the thread finish before the QThread member is destroyed,
        // as destroying a running QThread is fatal.
        m_thread.quit();
        m_thread.wait();
    }
    QThread* thread() { return &m_thread; }

private:
    QThread m_thread;
};

// Runs after every step queued on the executor before it, and its continuation after theirs.
void waitForQueuedSteps(SerialExecutor& executor, QObject& context)
{
    // A plain bool is enough because the callers' contexts live on the waiting thread. A failed
    // ASSERT leaves only this helper, not the test that called it.
    bool done = false;
    run(executor, [] {}).then(&context, [&done] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
}

TEST(Pending, EachStepRunsOnItsContextsThreadWithThePreviousStepsValue)
{
    SerialExecutor executor;
    // Declared before the thread, so it is destroyed once that thread has stopped.
    QObject elsewhere;
    LoopThread other;
    elsewhere.moveToThread(other.thread());
    QObject here;
    // Atomic because the second step writes from the other thread while this one may be reading.
    std::atomic<QThread*> firstThread = nullptr;
    std::atomic<QThread*> secondThread = nullptr;
    std::optional<Outcome<QString>> last;

    // The value goes 20, then 21 on this thread, then 42 as text on the other. The second step
    // takes the Outcome and unwraps it, so both forms of step are mixed in one chain.
    Pending<QString> chain = run(executor, [] { return 20; })
                                 .then(&here,
                                       [&](int value) {
                                           firstThread = QThread::currentThread();
                                           return value + 1;
                                       })
                                 .then(&elsewhere, [&](Outcome<int> outcome) {
                                     secondThread = QThread::currentThread();
                                     return QString::number(outcome.value() * 2);
                                 });
    std::move(chain).then(&here, [&](Outcome<QString> outcome) { last = std::move(outcome); });

    ASSERT_TRUE(waitUntil([&] { return last.has_value(); }));
    EXPECT_EQ(last->value(), "42");
    EXPECT_EQ(firstThread, QThread::currentThread());
    EXPECT_EQ(secondThread, other.thread());
}

TEST(Pending, VoidStepsPassSuccessAlong)
{
    SerialExecutor executor;
    QObject context;
    std::vector<QString> order;
    std::optional<Outcome<void>> last;

    // The first step turns an int into no value, so the next takes no argument. The third takes
    // the Outcome<void>, whose value() would rethrow a failure, and returning normally counts as
    // success for the last step.
    Pending<void> chain = run(executor, [] { return 3; })
                              .then(&context, [&](int value) { order.push_back(QString::number(value)); })
                              .then(&context, [&] { order.push_back(QStringLiteral("void step")); })
                              .then(&context, [&](Outcome<void> outcome) {
                                  outcome.value();
                                  order.push_back(QStringLiteral("outcome step"));
                              });
    std::move(chain).then(&context, [&](Outcome<void> outcome) { last = outcome; });

    ASSERT_TRUE(waitUntil([&] { return last.has_value(); }));
    EXPECT_TRUE(last->succeeded());
    EXPECT_EQ(order, (std::vector<QString>{"3", "void step", "outcome step"}));
}

TEST(Pending, AStepReturningPendingWorkIsAwaited)
{
    SerialExecutor executor;
    // The gated work needs an executor of its own. On the first one it would block the queue, and
    // waitForQueuedSteps could not get through while the gate is closed.
    SerialExecutor second;
    QObject context;
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    Promise<QString> finishedElsewhere;
    std::atomic<bool> awaitedRan = false;
    std::vector<QString> order;
    std::optional<Outcome<QString>> last;

    auto chain =
        run(executor, [] { return 5; })
            .then(&context,
                  [&](int value) {
                      order.push_back(QStringLiteral("first"));
                      // The step returns Pending<int>, yet the next step takes a plain int: it
                      // gets 5 * 10 = 50 once the work is done. The work copies the shared future
                      // and the value, as it outlives this call.
                      return run(second, [&awaitedRan, opened, value] {
                          opened.wait();
                          awaitedRan = true;
                          return value * 10;
                      });
                  })
            .then(&context,
                  [&](int value) {
                      order.push_back(QString::number(value) +
                                      (awaitedRan ? QStringLiteral(" after") : QStringLiteral(" before")));
                      // Hands on a result that no executor produces; the chain rests until the
                      // test finishes the promise by hand.
                      return finishedElsewhere.pending();
                  })
            .then(&context, [&](Outcome<QString> outcome) { last = std::move(outcome); });
    // The last step returns nothing, so the whole chain has the type Pending<void>, whatever was
    // awaited on the way.
    static_assert(std::is_same_v<decltype(chain), Pending<void>>);

    ASSERT_TRUE(waitUntil([&] { return !order.empty(); }));
    // The awaited work is held: nothing after it may run yet.
    waitForQueuedSteps(executor, context);
    EXPECT_EQ(order, std::vector<QString>{"first"});
    gate.set_value();
    ASSERT_TRUE(waitUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<QString>{"first", "50 after"}));

    // Finished from a thread of its own, after the step handed it on.
    waitForQueuedSteps(executor, context);
    EXPECT_FALSE(last.has_value());
    // Joining only proves that finish() returned. The last step still has to be delivered to the
    // context's thread, hence the wait that follows.
    std::thread([&] { finishedElsewhere.finish(Outcome<QString>::success(QStringLiteral("done"))); }).join();
    ASSERT_TRUE(waitUntil([&] { return last.has_value(); }));
    EXPECT_EQ(last->value(), "done");
}

TEST(Pending, AFailurePassesTheValueStepsByToTheFirstStepTakingTheOutcome)
{
    struct Case {
        const char* name;
        // Throws at the given step: 0 is the work, 1 the first step, 2 the awaited work of the second.
        int failingStep;
    };
    for (const Case c : {Case{"the work", 0}, Case{"a step", 1}, Case{"awaited work", 2}}) {
        SCOPED_TRACE(c.name);
        SerialExecutor executor;
        QObject context;
        std::vector<int> ran;
        std::optional<Outcome<void>> last;
        // Copied into the works but holds c by reference, which is valid because each round waits
        // for its outcome before c goes away.
        const auto failAt = [&c](int step) {
            if (c.failingStep == step)
                throw Error(QStringLiteral("The library is locked."));
        };
        run(executor,
            [failAt] {
                failAt(0);
                return 1;
            })
            .then(&context,
                  [&](int value) {
                      ran.push_back(value);
                      failAt(1);
                      return value + 1;
                  })
            .then(&context,
                  [&](int value) {
                      ran.push_back(value);
                      return run(executor, [failAt, value] {
                          failAt(2);
                          return value + 1;
                      });
                  })
            .then(&context, [&](int value) { ran.push_back(value); })
            .then(&context, [&] { ran.push_back(0); })
            .then(&context, [&](Outcome<void> outcome) { last = std::move(outcome); });

        ASSERT_TRUE(waitUntil([&] { return last.has_value(); }));
        const std::vector<int> reached{1, 2};
        // The failing step's number is also how many value steps ran. With 1, the first step
        // records 1 and then throws, giving {1}; with 2, the second step records 2 before its
        // awaited work throws, giving {1, 2}. The later steps would add further entries if they
        // ran.
        EXPECT_EQ(ran, std::vector<int>(reached.begin(), reached.begin() + c.failingStep));
        EXPECT_FALSE(last->succeeded());
        try {
            // An Outcome keeps the exception and value() rethrows it, so the next line is reached
            // only if the failure was lost.
            last->value();
            ADD_FAILURE() << "the chain succeeded past a failed step";
        } catch (const Error& error) {
            EXPECT_EQ(error.message(), "The library is locked.");
        }
    }
}

TEST(Pending, AStoppedStepEndsTheChainAsCancelled)
{
    SerialExecutor executor;
    QObject context;
    std::stop_source stop;
    bool laterStepRan = false;
    std::optional<Outcome<int>> last;

    run(executor, [] { return 1; })
        .then(&context,
              [&, token = stop.get_token()](int value) {
                  // Asked between the steps: the next one sees it before it does anything.
                  stop.request_stop();
                  return run(executor, [token, value] {
                      if (token.stop_requested())
                          throw CancelledError();
                      return value + 1;
                  });
              })
        .then(&context,
              [&](int value) {
                  laterStepRan = true;
                  return value;
              })
        .then(&context, [&](Outcome<int> outcome) { last = std::move(outcome); });

    ASSERT_TRUE(waitUntil([&] { return last.has_value(); }));
    EXPECT_FALSE(laterStepRan);
    // Cancellation arrives as an exception of its own type, so the last step can tell it from
    // other failures.
    EXPECT_THROW(last->value(), CancelledError);
}

TEST(Pending, NoStepRunsOnceAnEarlierStepsOwnerIsGone)
{
    SerialExecutor executor;
    QObject alive;
    // Holds the first work back until the owner is deleted, so its step cannot run before then.
    std::promise<void> gate;
    std::vector<QString> ran;
    auto laterCapture = std::make_shared<int>(0);
    // A weak pointer does not keep the value alive, so it expires exactly when the last step's
    // closure is destroyed.
    const std::weak_ptr<int> laterCaptureSeen = laterCapture;
    auto* owner = new StepOwner;

    run(executor,
        [opened = gate.get_future()] {
            opened.wait();
            return 1;
        })
        .then(&alive,
              [&](int value) {
                  ran.push_back(QStringLiteral("before"));
                  return value;
              })
        .then(owner,
              [&, owner](int value) {
                  owner->received.push_back(value);
                  ran.push_back(QStringLiteral("owned"));
                  return value;
              })
        .then(&alive, [&, held = std::move(laterCapture)](int) { ran.push_back(QStringLiteral("after")); });

    // Deleted while the work is still blocked, which shows that the later steps are released by
    // the deletion itself and not when the chain reaches them.
    delete owner;
    // The steps after the owner's are let go with it, and what they hold with them.
    EXPECT_TRUE(laterCaptureSeen.expired());
    gate.set_value();
    ASSERT_TRUE(waitUntil([&] { return !ran.empty(); }));
    // Seeing "before" is not enough, as a wrongly kept step could still be on its way; this round
    // through the queue gives it time to show up.
    waitForQueuedSteps(executor, alive);
    EXPECT_EQ(ran, std::vector<QString>{"before"});
}

} // namespace
} // namespace tessary
