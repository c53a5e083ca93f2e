/*
 * Checks that a TerminationSignals object turns SIGTERM and SIGINT into its Qt signal while it
 * lives, and that their default effect returns once it is destroyed.
 */
#include "platform/posix/TerminationSignals.h"

#include "support/EventLoop.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessary {
namespace {

TEST(TerminationSignalsTest, TermAndIntArriveOnTheMainThreadInsteadOfEndingTheProcess)
{
    std::vector<int> received;
    {
        TerminationSignals routed;
        QObject::connect(&routed, &TerminationSignals::terminationRequested,
                         [&](int signalNumber) { received.push_back(signalNumber); });
        ASSERT_EQ(::raise(SIGTERM), 0);
        ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
        // Delivery needs the event loop to run, so the test waits for both numbers before the
        // object goes.
        ASSERT_TRUE(test::waitUntil([&] { return received.size() == 2; }));
    }
    EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGINT}));
}

TEST(TerminationSignalsTest, WithoutTheRouteTheSignalsEndTheProcessAgain)
{
    {
        const TerminationSignals routedOnce;
    }
    const pid_t child = ::fork();
    // Were the signal still routed, raise would return and the child would exit with 0, failing
    // the check on its status.
    if (child == 0) {
        ::raise(SIGTERM);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

} // namespace
} // namespace tessary
