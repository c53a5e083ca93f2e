/*
 * Runs work in three steps on a library storage: a first step makes an answer, a long middle step
 * works on it, and a last step turns it into the result for a continuation. One test lets each
 * step throw in turn and checks that later steps are skipped, that the error arrives and that the
 * answer is destroyed before the continuation runs. The other compares thread priorities during
 * the steps.
 */
#include "app/model/LibraryStorage.h"

#include "support/EventLoop.h"
#include "support/ManualClock.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace tessary;
using namespace tessary::test;

namespace {

// Counts itself among the live ones while it lives.
class LiveAnswer {
public:
    // The counter is shared with the test, so it can still be read after the answer has gone.
    explicit LiveAnswer(std::shared_ptr<std::atomic<int>> live)
        : m_live(std::move(live))
    {
        ++*m_live;
    }
    // Moving hands over the count: the source is left with a null pointer, so the total stays the
    // same and is lowered once.
    LiveAnswer(LiveAnswer&& other) noexcept
        : m_live(std::exchange(other.m_live, nullptr))
    {}
    // A copy would share the counter without having raised it, so the total would fall too low.
    LiveAnswer(const LiveAnswer&) = delete;
    // An object that was moved from holds no counter and must not lower it.
    ~LiveAnswer()
    {
        if (m_live)
            --*m_live;
    }

private:
    std::shared_ptr<std::atomic<int>> m_live;
};

} // namespace

TEST(LibraryStorageTest, AStepThatThrowsEndsTheWorkWithItsErrorAndTheAnswerIsGoneBeforeTheContinuation)
{
    // An empty name means that no step fails, as no step is called that.
    struct Case {
        const char* failing;
        std::vector<std::string> ran;
    };
    const Case cases[] = {
        {"", {"first", "middle", "last"}},
        {"first", {"first"}},
        {"middle", {"first", "middle"}},
        {"last", {"first", "middle", "last"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        TemporaryFolder folder;
        ManualClock clock;
        LibraryStorage storage(
            LibraryLocations{.imageRoot = folder.file(QStringLiteral("Library")),
                             .databasePath = folder.file(QStringLiteral("data/library.sqlite"))},
            clock);
        QObject context;
        const auto live = std::make_shared<std::atomic<int>>(0);
        // Each step runs after the one before it has ended, so the list needs no lock.
        std::vector<std::string> ran;
        const std::string failing = c.failing;
        // Notes the step before it may throw, so a failing step appears in the list too. With
        // "middle" failing, the list is first, middle.
        const auto step = [&](const std::string& name) {
            ran.push_back(name);
            if (name == failing)
                throw std::runtime_error(name);
        };
        std::optional<Outcome<int>> answer;
        // Starts at -1 so that a continuation that did not set it cannot pass for one that found
        // no live answer.
        int liveAtAnswer = -1;
        storage.onStoreAroundLongWork(
            &context,
            [&](ImageStore&) {
                step("first");
                return LiveAnswer(live);
            },
            [&](ImageStore&, LiveAnswer&) { step("middle"); },
            [&](ImageStore&, LiveAnswer&) {
                step("last");
                return 7;
            },
            [&](Outcome<int> outcome) {
                // Read inside the continuation itself, because a look after the wait could miss an
                // answer that was released too late.
                liveAtAnswer = live->load();
                answer = std::move(outcome);
            });
        ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(ran, c.ran);
        // Holds in each case: if the first step throws, no answer was made, and otherwise it has
        // been destroyed by now.
        EXPECT_EQ(liveAtAnswer, 0);
        if (failing.empty()) {
            EXPECT_EQ(answer->value(), 7);
        } else {
            try {
                // Asking for the value throws the stored error, so the line after it is reached
                // just when no error was kept.
                answer->value();
                ADD_FAILURE() << "succeeded";
            } catch (const std::runtime_error& error) {
                EXPECT_EQ(error.what(), failing);
            }
        }
    }
}

TEST(LibraryStorageTest, TheLongStepRunsAtBackgroundPriorityAndTheOthersAsTheProgramDoes)
{
    TemporaryFolder folder;
    ManualClock clock;
    LibraryStorage storage(
        LibraryLocations{.imageRoot = folder.file(QStringLiteral("Library")),
                         .databasePath = folder.file(QStringLiteral("data/library.sqlite"))},
        clock);
    QObject context;
    // On Linux niceness belongs to the thread, and PRIO_PROCESS accepts a thread id, so this reads
    // the thread that runs the lambda.
    const auto niceness = [] { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); };
    const int program = niceness();
    // Outside the range of niceness, -20 to 19, so a step that did not run cannot match by chance.
    int first = -100, middle = -100;
    std::optional<Outcome<int>> answer;
    storage.onStoreAroundLongWork(
        &context,
        [&](ImageStore&) {
            first = niceness();
            return 0;
        },
        [&](ImageStore&, int&) { middle = niceness(); }, [&](ImageStore&, int&) { return niceness(); },
        [&](Outcome<int> outcome) { answer = std::move(outcome); });
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(first, program);
    // The last step returns its own niceness as the answer, which shows that the priority is back
    // to normal after the long step. A program at 0 gives 0, 10, 0 for the three steps; one at 15
    // gives 15 throughout.
    EXPECT_EQ(answer->value(), program);
    // A program already running below it keeps its own.
    EXPECT_EQ(middle, std::max(program, 10));
}
