/*
 * Checks the gate that decides whether the program may quit. Work registers under a sentence and
 * gets a key, and a quit request answers with the sentence that forbids it, or with nothing once
 * the quit is accepted. From then on new work is refused until the quit is called off. Besides
 * plain begin and end calls, work can run inside a closure, or be held by a lease that outlives
 * the closure and may end on another thread. Most tests share one fixture whose counter of change
 * signals shows which calls altered the gate and which left it alone.
 */
#include "core/lifecycle/ApplicationActivity.h"

#include "support/EventLoop.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

using namespace tessary;

namespace {

class ApplicationActivityTest : public ::testing::Test {
protected:
    ApplicationActivityTest()
    {
        // With no context object the lambda runs directly on the thread that emits the signal. The
        // counter is a plain int, so the counts rely on the gate signalling on the test's own
        // thread.
        QObject::connect(&gate, &ApplicationActivity::changed, [this] { ++changes; });
    }

    // Registers work that must be accepted. A refusal is recorded as a failure, but the test goes
    // on with a null key, so call this only while no quit is under way.
    QUuid begin(const QString& name)
    {
        const std::optional<QUuid> key = gate.beginOperation(name);
        EXPECT_TRUE(key) << name.toStdString();
        return key.value_or(QUuid());
    }

    ApplicationActivity gate;
    // Signals seen so far. Tests set it back to 0 after their setup, so that later counts cover
    // only the calls being checked.
    int changes = 0;
};

const QString editor = ApplicationActivity::screenshotEditorOpen;
const QString libraryOperation = ApplicationActivity::libraryOperation;

} // namespace

// The sentence named must depend on the set of names alone, not on locale or registration order,
// so that the same work gives the same answer each time.
TEST_F(ApplicationActivityTest, ARefusedQuitNamesTheSmallestSentenceInPlainOrder)
{
    struct Case {
        const char* why;
        QStringList names;
        QString expected;
    };
    // Each pair tells the wanted order from a likely wrong one. Undecomposed comparison would put
    // "e" (U+0065) before U+00E8, while composing first gives U+00E9, which comes after it. In
    // UTF-16 the emoji starts with the unit 0xD83D, below 0xFF01, though its code point 0x1F600 is
    // the larger one.
    const Case cases[] = {
        {"two of the system's own sentences", {libraryOperation, editor}, editor},
        {"upper case comes before lower case, unlike the locale's order",
         {QStringLiteral("apple pie"), QStringLiteral("Wait")},
         QStringLiteral("Wait")},
        {"compared after canonical composition: \u00e9 (U+00E9) comes after \u00e8 (U+00E8)",
         {QStringLiteral("e\u0301 decomposed"), QStringLiteral("\u00e8 precomposed")},
         QStringLiteral("\u00e8 precomposed")},
        {"code points, not UTF-16 units: U+FF01 comes before U+1F600",
         {QStringLiteral("\U0001F600"), QStringLiteral("\uFF01")},
         QStringLiteral("\uFF01")},
        {"a prefix comes first", {QStringLiteral("Wait a"), QStringLiteral("Wait")}, QStringLiteral("Wait")},
        {"three names", {QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("a")},
    };
    for (const Case& c : cases) {
        // Both orders are tried so that neither the first nor the last registered name can pass by
        // luck. The three names run as c, a, b and then b, a, c, which keeps the smallest in the
        // middle both times.
        for (const bool reversed : {false, true}) {
            // A fresh gate for each run, because the keys are dropped here and the registered
            // names could not be ended.
            ApplicationActivity activity;
            QStringList names = c.names;
            if (reversed)
                std::reverse(names.begin(), names.end());
            for (const QString& name : names)
                ASSERT_TRUE(activity.beginOperation(name));
            EXPECT_EQ(activity.firstOperationName(), c.expected) << c.why;
            EXPECT_EQ(activity.requestQuit(), c.expected) << c.why;
            // A refused request leaves no trace: the gate is not terminating and every entry is
            // still registered.
            EXPECT_FALSE(activity.isTerminating()) << c.why;
            EXPECT_EQ(activity.operations().size(), names.size()) << c.why;
        }
    }
}

TEST_F(ApplicationActivityTest, QuitAnswersInOrderAlreadyQuittingThenReasonThenOperation)
{
    const QString recording = ApplicationActivity::recordingRunning;

    // The caller's reason wins over registered work and forbids the quit on its own too.
    const QUuid key = begin(libraryOperation);
    // Registering the operation above already sent a signal, so the count starts again from here.
    changes = 0;
    EXPECT_EQ(gate.requestQuit(recording), recording);
    EXPECT_EQ(gate.requestQuit(), libraryOperation);
    EXPECT_FALSE(gate.isTerminating());
    gate.endOperation(key);
    EXPECT_EQ(gate.requestQuit(recording), recording);
    EXPECT_FALSE(gate.isTerminating());
    // The three refused requests sent no signal, so a listener is told about real changes only.
    EXPECT_EQ(changes, 1) << "only the end of the operation changed anything";

    // Nothing forbids it: the quit begins.
    EXPECT_EQ(gate.firstOperationName(), std::nullopt);
    EXPECT_EQ(gate.requestQuit(), std::nullopt);
    EXPECT_TRUE(gate.isTerminating());
    // Accepting the quit is a change of its own: one signal for the ended operation and one for
    // this.
    EXPECT_EQ(changes, 2);

    // Once begun, every further request gets the same answer, whatever reason it brings.
    const QString alreadyQuitting = QStringLiteral("Tessary is already preparing to quit.");
    EXPECT_EQ(gate.requestQuit(), alreadyQuitting);
    EXPECT_EQ(gate.requestQuit(recording), alreadyQuitting);
    EXPECT_TRUE(gate.isTerminating());
    EXPECT_EQ(changes, 2);
}

// Names passed as yielding are skipped when the gate looks for something to hold the quit. They
// are still registered, and they block again in any request that does not list them.
TEST_F(ApplicationActivityTest, OperationsUnderAYieldingNameDoNotHoldTheQuitOff)
{
    const QString videoEditor = ApplicationActivity::videoEditorOpen;
    const QSet<QString> editors{editor, videoEditor};
    begin(editor);
    begin(videoEditor);
    const QUuid work = begin(libraryOperation);

    // The editors sort first, yet the operation behind them is the one named.
    EXPECT_EQ(gate.firstOperationName(editors), libraryOperation);
    EXPECT_EQ(gate.requestQuit(std::nullopt, editors), libraryOperation);
    // Only the names given yield; the caller's reason still forbids.
    EXPECT_EQ(gate.requestQuit(std::nullopt, {videoEditor}), editor);
    gate.endOperation(work);
    // With the work ended only yielding names remain, so this refusal can come from nothing but
    // the caller's reason.
    EXPECT_EQ(gate.requestQuit(QString(ApplicationActivity::recordingRunning), editors),
              ApplicationActivity::recordingRunning);
    EXPECT_FALSE(gate.isTerminating());

    EXPECT_EQ(gate.requestQuit(std::nullopt, editors), std::nullopt);
    EXPECT_TRUE(gate.isTerminating());
    EXPECT_EQ(gate.operations().size(), 2) << "the editors' registrations stay until they end";
}

TEST_F(ApplicationActivityTest, AQuitRefusesNewWorkUntilItIsCalledOff)
{
    ASSERT_EQ(gate.requestQuit(), std::nullopt);
    // The accepted quit has sent its signal; the refusals below must add none.
    changes = 0;

    EXPECT_EQ(gate.beginOperation(libraryOperation), std::nullopt);
    bool ran = false;
    // Once a quit is accepted the closure is skipped without an exception. A caller that needs to
    // know whether its work ran has to record that itself, as the flag does here.
    gate.runOperation(ApplicationActivity::searchIndexRebuilding, [&] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_TRUE(gate.operations().isEmpty());
    EXPECT_EQ(changes, 0);

    gate.cancelQuit();
    EXPECT_FALSE(gate.isTerminating());
    EXPECT_EQ(changes, 1);
    gate.cancelQuit();
    EXPECT_EQ(changes, 1) << "calling off a quit that is not under way changes nothing";

    const QUuid key = begin(editor);
    EXPECT_EQ(gate.requestQuit(), editor);
    gate.endOperation(key);
    EXPECT_EQ(gate.requestQuit(), std::nullopt);
    EXPECT_TRUE(gate.isTerminating());
    // One signal for calling the quit off, one each for the start and end of the editor, and one
    // for the second accepted quit. The refused request between them adds nothing.
    EXPECT_EQ(changes, 4);
}

TEST_F(ApplicationActivityTest, CancellingAQuitLeavesRegisteredWorkAlone)
{
    ASSERT_EQ(gate.requestQuit(), std::nullopt);
    gate.cancelQuit();
    const QUuid key = begin(libraryOperation);
    ASSERT_EQ(gate.requestQuit(), libraryOperation);
    // The request before this was refused, so there is no quit to call off, and the registered
    // work must survive the call.
    gate.cancelQuit();
    EXPECT_EQ(gate.operations().value(key), libraryOperation);
}

TEST_F(ApplicationActivityTest, EndingAnUnknownOrEndedKeyChangesNothing)
{
    const QUuid kept = begin(editor);
    const QUuid ended = begin(libraryOperation);
    EXPECT_NE(kept, ended);
    gate.endOperation(ended);
    changes = 0;

    // An ended key, a key the gate never gave out and a null key are all ignored. Ending twice is
    // therefore harmless and cannot remove somebody else's entry.
    gate.endOperation(ended);
    gate.endOperation(QUuid::createUuid());
    gate.endOperation(QUuid());
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(gate.operations().size(), 1);
    EXPECT_EQ(gate.operations().value(kept), editor);
}

// Entries are told apart by key, not by name. If equal names were merged, the first end would let
// the quit through while the second piece of work was still running.
TEST_F(ApplicationActivityTest, EqualNamesAreSeparateEntries)
{
    const QUuid first = begin(libraryOperation);
    const QUuid second = begin(libraryOperation);
    EXPECT_NE(first, second);
    EXPECT_EQ(gate.operations().size(), 2);
    EXPECT_EQ(changes, 2);

    gate.endOperation(first);
    EXPECT_EQ(gate.requestQuit(), libraryOperation);
    gate.endOperation(second);
    EXPECT_EQ(gate.requestQuit(), std::nullopt);
}

TEST_F(ApplicationActivityTest, RunOperationIsRegisteredWhileItRunsAndEndsOnEveryPath)
{
    const QString name = ApplicationActivity::searchIndexRebuilding;
    int runs = 0;
    std::optional<QString> quitDuringRun;
    gate.runOperation(name, [&] {
        ++runs;
        EXPECT_EQ(gate.operations().values(), QList<QString>{name});
        // Asked from inside the closure, so the gate must accept calls while an operation runs and
        // must already count that operation.
        quitDuringRun = gate.requestQuit();
    });
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(quitDuringRun, name);
    EXPECT_TRUE(gate.operations().isEmpty());
    EXPECT_EQ(changes, 2);

    EXPECT_THROW(gate.runOperation(name, [&] { throw std::runtime_error("failed"); }), std::runtime_error);
    EXPECT_TRUE(gate.operations().isEmpty()) << "a failed operation must not block quitting for good";
    // The failing run registers and ends like the successful one, which makes two signals for
    // each.
    EXPECT_EQ(changes, 4);
    EXPECT_FALSE(gate.isTerminating());
    EXPECT_EQ(gate.requestQuit(), std::nullopt);
}

TEST_F(ApplicationActivityTest, WorkStartedByAnOperationHoldsQuittingOffUntilItFinishes)
{
    const QString name = ApplicationActivity::searchIndexRebuilding;
    std::promise<void> mayFinish;
    std::atomic<bool> finished = false;
    std::thread worker;
    gate.runOperation(name, [&](OperationLease lease) {
        // The lease moves into the thread, so the operation lasts as long as the worker needs and
        // not just as long as the closure. The future is taken while the lambda is built, before
        // the thread starts.
        worker = std::thread([&, lease = std::move(lease), go = mayFinish.get_future()]() mutable {
            go.wait();
            lease.release();
            finished = true;
        });
    });

    // The closure has returned; the work it started has not.
    EXPECT_EQ(gate.operations().values(), QList<QString>{name});
    // Checks up to the join are non-fatal on purpose: leaving the test with the thread still
    // joinable would end the whole process.
    EXPECT_EQ(gate.requestQuit(), name);

    mayFinish.set_value();
    worker.join();
    ASSERT_TRUE(finished);
    // The worker's release reaches the gate on its own thread.
    EXPECT_TRUE(test::waitUntil([&] { return gate.operations().isEmpty(); }));
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(gate.requestQuit(), std::nullopt);
}

TEST_F(ApplicationActivityTest, ALeaseEndsItsOperationOnEveryPath)
{
    const QString name = ApplicationActivity::analysisQueueing;
    OperationLease kept;
    // Moving the lease out keeps the operation registered after the closure has returned.
    gate.runOperation(name, [&](OperationLease lease) { kept = std::move(lease); });
    EXPECT_TRUE(kept.isHeld());
    EXPECT_EQ(gate.requestQuit(), name);
    // Assigning an empty lease gives up the one held before, which ends its operation.
    kept = OperationLease();
    EXPECT_FALSE(kept.isHeld());
    EXPECT_TRUE(gate.operations().isEmpty()) << "released on the gate's own thread: at once";

    EXPECT_THROW(gate.runOperation(name, [](OperationLease) { throw std::runtime_error("failed"); }),
                 std::runtime_error);
    EXPECT_TRUE(gate.operations().isEmpty()) << "a failed operation must not block quitting for good";

    gate.runOperation(name, [](OperationLease lease) { lease.release(); });
    EXPECT_TRUE(gate.operations().isEmpty());
    // Three runs, each with one start and one end. The refused quit in between sends no signal.
    EXPECT_EQ(changes, 6);

    ASSERT_EQ(gate.requestQuit(), std::nullopt);
    bool ran = false;
    gate.runOperation(name, [&](OperationLease) { ran = true; });
    EXPECT_FALSE(ran) << "no new work once a quit was accepted";
}

// The other tests use gates of their own, so the shared one is never made to quit here.
TEST(ApplicationActivityShared, IsOneInstanceOnTheMainThreadWhereverFirstAskedFor)
{
    ApplicationActivity* fromWorker = nullptr;
    std::thread worker([&] { fromWorker = &ApplicationActivity::shared(); });
    worker.join();

    EXPECT_EQ(&ApplicationActivity::shared(), fromWorker);
    // A QObject belongs to the thread that creates it unless it is moved. Being asked for on a
    // worker must not leave the instance tied to that short-lived thread.
    EXPECT_EQ(ApplicationActivity::shared().thread(), QCoreApplication::instance()->thread());
    EXPECT_FALSE(ApplicationActivity::shared().isTerminating());
}
