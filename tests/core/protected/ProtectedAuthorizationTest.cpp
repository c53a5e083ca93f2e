/*
 * Checks the token that permits work on protected content and can be revoked once and for all.
 * Work runs through the token, which first tests for revocation and then for cancellation, and
 * holds a lock while the body runs. Revoking takes its turn behind a running body, so once it
 * returns no body is running or can start. The error cases and their messages are pinned here as
 * well.
 */
#include "core/protected/ProtectedAuthorization.h"

#include <QString>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <thread>

namespace tessary {
namespace {

using Code = ProtectedError::Code;

// Runs work and answers the case of the ProtectedError it throws; fails the test for anything else.
template <class Work> std::optional<Code> protectedErrorOf(Work&& work)
{
    // None comes back both when nothing was thrown and when something else was. Only the second
    // case also records a failure, so comparing the result with a code covers both.
    try {
        work();
    } catch (const ProtectedError& error) {
        return error.code();
    } catch (...) {
        ADD_FAILURE() << "threw something other than ProtectedError";
    }
    return std::nullopt;
}

TEST(ProtectedError, EachCaseCarriesItsMessageAndRawValue)
{
    const struct {
        Code code;
        int raw;
        const char* message;
    } cases[] = {
        {Code::locked, 0, "Protected is locked. Unlock it and try again."},
        {Code::invalidStore, 1, "Protected could not be verified. Its encrypted files have been preserved."},
        {Code::missingKey, 2,
         "The encryption key is unavailable. Protected files cannot be recovered without this "
         "computer\u2019s "
         "original keyring key."},
        {Code::invalidImage, 3, "The protected screenshot could not be decoded."},
        {Code::interrupted, 4, "The protected save was interrupted."},
    };
    // The numbers and the one-byte size are pinned together, so reordering the cases or widening
    // the type shows up here.
    static_assert(sizeof(Code) == 1);
    for (const auto& c : cases) {
        const ProtectedError error(c.code);
        EXPECT_EQ(int(c.code), c.raw);
        EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
        EXPECT_EQ(error, ProtectedError(c.code));
    }
    EXPECT_NE(ProtectedError(Code::locked), ProtectedError(Code::invalidImage));
}

TEST(ProtectedAuthorization, ANewTokenIsUsableAndRevocationIsFinal)
{
    ProtectedAuthorization token;
    const ProtectedAuthorization other;
    EXPECT_FALSE(token.id().isNull());
    EXPECT_NE(token.id(), other.id());
    EXPECT_NO_THROW(token.check());
    EXPECT_EQ(token.perform([] { return 42; }), 42);

    const QUuid id = token.id();
    token.revoke();
    EXPECT_EQ(protectedErrorOf([&] { token.check(); }), Code::locked);
    // Revoking twice is allowed and changes nothing further; the id stays readable afterwards.
    token.revoke();
    EXPECT_EQ(protectedErrorOf([&] { token.check(); }), Code::locked);
    EXPECT_EQ(token.id(), id);
    // Revocation belongs to one token and does not reach others.
    EXPECT_NO_THROW(other.check());
}

TEST(ProtectedAuthorization, ARevokedTokenRunsNoBody)
{
    ProtectedAuthorization token;
    token.revoke();
    bool ran = false;
    EXPECT_EQ(protectedErrorOf([&] { token.perform([&] { ran = true; }); }), Code::locked);
    EXPECT_FALSE(ran);
}

TEST(ProtectedAuthorization, TheBodysOwnFailurePassesThroughAndLeavesTheTokenUsable)
{
    ProtectedAuthorization token;
    // The stated return type picks a body that gives a value; one that only throws would otherwise
    // be deduced as void.
    EXPECT_THROW(token.perform([]() -> int { throw std::runtime_error("disk full"); }), std::runtime_error);
    // The lock was released on the way out: a revoke would otherwise never return.
    token.revoke();
    EXPECT_EQ(protectedErrorOf([&] { token.check(); }), Code::locked);
}

TEST(ProtectedAuthorization, CancellationIsReportedOnlyForALiveToken)
{
    std::stop_source cancelled;
    cancelled.request_stop();

    ProtectedAuthorization live;
    bool ran = false;
    EXPECT_THROW(live.check(cancelled.get_token()), CancelledError);
    EXPECT_THROW(live.perform([&] { ran = true; }, cancelled.get_token()), CancelledError);
    EXPECT_FALSE(ran);

    ProtectedAuthorization revoked;
    revoked.revoke();
    // Both conditions hold here and locked wins, so a caller whose token was revoked is not told
    // that it merely cancelled.
    EXPECT_EQ(protectedErrorOf([&] { revoked.check(cancelled.get_token()); }), Code::locked);
}

TEST(ProtectedAuthorization, RevocationWaitsForTheRunningBodyAndStopsEveryLaterOne)
{
    ProtectedAuthorization token;
    std::promise<void> entered;
    std::promise<void> release;
    std::atomic<bool> bodyFinished = false;

    std::thread writer([&] {
        token.perform([&] {
            entered.set_value();
            release.get_future().wait();
            bodyFinished = true;
        });
    });
    // Waits until the body is inside the token's lock. Without this the revoke could come first,
    // and the body would never run.
    entered.get_future().wait();

    std::atomic<bool> revokeReturned = false;
    // Written by one thread and read only after that thread is joined, so it needs no atomic.
    bool bodyFinishedWhenRevokeReturned = false;
    std::thread locker([&] {
        token.revoke();
        bodyFinishedWhenRevokeReturned = bodyFinished;
        revokeReturned = true;
    });
    // Time for a revoke that does not wait to return early; the assertion below is about order only.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Non-fatal, so that the body is still released and both threads are joined if this fails.
    EXPECT_FALSE(revokeReturned);
    release.set_value();
    writer.join();
    locker.join();
    // The value was copied straight after the revoke returned, so true means that the body had
    // ended by then.
    EXPECT_TRUE(bodyFinishedWhenRevokeReturned);

    bool laterBodyRan = false;
    EXPECT_EQ(protectedErrorOf([&] { token.perform([&] { laterBodyRan = true; }); }), Code::locked);
    EXPECT_FALSE(laterBodyRan);
}

} // namespace
} // namespace tessary
