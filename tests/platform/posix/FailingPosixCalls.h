#pragma once

namespace tessary::test {

// The system calls this test executable can make fail. The executable defines them itself, ahead of the C
// library, so every call the program's own code makes passes through here; without a failure armed each
// goes straight on to the C library.
enum class PosixCall { fsync, rename, renameat2, link };

// While it lives, the named call fails with errorNumber after the first `passing` calls went through.
class FailingPosixCall {
public:
    FailingPosixCall(PosixCall call, int errorNumber, int passing = 0);
    ~FailingPosixCall();
    FailingPosixCall(const FailingPosixCall&) = delete;
    FailingPosixCall& operator=(const FailingPosixCall&) = delete;

    // How many calls it has made fail so far.
    int failures() const;

    // An error number that, in place of failing the call, ends the process at once with kCrashStatus, as a
    // crash or a power cut at that call would: nothing after it runs, no destructor, no clean-up.
    static constexpr int kCrash = -1;
    static constexpr int kCrashStatus = 86;

private:
    PosixCall m_call;
};

} // namespace tessary::test
