/*
 * Puts its own fsync, rename, renameat2 and link ahead of the C library's, so that a test can make
 * one of them fail or end the process there. A FailingPosixCall writes its settings into the
 * shared slot of its call; the wrapper asks failsNow, which reads that slot, then returns -1 or
 * passes its arguments on. There is one slot per call, so a second object for the same call
 * replaces the first one's settings, and the end of either disarms both.
 */
#include "FailingPosixCalls.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dlfcn.h>
#include <unistd.h>

namespace tessary::test {
namespace {

struct ArmedFailure {
    std::atomic<int> errorNumber = 0;
    std::atomic<int> passing = 0;
    std::atomic<int> failures = 0;
};

ArmedFailure armedFailures[4];

ArmedFailure& armedFailure(PosixCall call)
{
    return armedFailures[int(call)];
}

// Whether this call is to fail; sets errno when it is.
bool failsNow(PosixCall call)
{
    ArmedFailure& state = armedFailure(call);
    const int errorNumber = state.errorNumber.load();
    if (errorNumber == 0)
        return false;
    // fetch_sub returns the count before the decrement: with passing at 2, calls see 2, 1, 0, so
    // two go through and the third fails.
    if (state.passing.fetch_sub(1) > 0)
        return false;
    if (errorNumber == FailingPosixCall::kCrash)
        ::_exit(FailingPosixCall::kCrashStatus);
    ++state.failures;
    errno = errorNumber;
    return true;
}

template <class Function> Function libraryDefinition(const char* name)
{
    // RTLD_NEXT searches after this executable; a default lookup would find the wrapper again and
    // recurse.
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

FailingPosixCall::FailingPosixCall(PosixCall call, int errorNumber, int passing)
    : m_call(call)
{
    ArmedFailure& state = armedFailure(call);
    state.failures = 0;
    state.passing = passing;
    // Stored last: a nonzero number arms the slot, so the counters must already be set.
    state.errorNumber = errorNumber;
}

FailingPosixCall::~FailingPosixCall()
{
    armedFailure(m_call).errorNumber = 0;
}

int FailingPosixCall::failures() const
{
    return armedFailure(m_call).failures.load();
}

} // namespace tessary::test

using tessary::test::failsNow;
using tessary::test::libraryDefinition;
using tessary::test::PosixCall;

extern "C" int fsync(int descriptor)
{
    static const auto real = libraryDefinition<int (*)(int)>("fsync");
    return failsNow(PosixCall::fsync) ? -1 : real(descriptor);
}

extern "C" int rename(const char* from, const char* to) noexcept
{
    static const auto real = libraryDefinition<int (*)(const char*, const char*)>("rename");
    return failsNow(PosixCall::rename) ? -1 : real(from, to);
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to,
                         unsigned flags) noexcept
{
    static const auto real =
        libraryDefinition<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return failsNow(PosixCall::renameat2) ? -1 : real(fromFolder, from, toFolder, to, flags);
}

extern "C" int link(const char* from, const char* to) noexcept
{
    static const auto real = libraryDefinition<int (*)(const char*, const char*)>("link");
    return failsNow(PosixCall::link) ? -1 : real(from, to);
}
