/*
 * Carries signals out of the handler through a pipe: forward writes the number as a byte, the
 * event loop sees the read end become readable, and drain emits it as a Qt signal. The pipe ends
 * are shared by the whole process, since a handler receives no object.
 */
#include "platform/posix/TerminationSignals.h"

#include "platform/common/Error.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tessary {
namespace {

// The write end is all the handler touches; it writes one byte naming the signal.
std::atomic<int> writeEnd{-1};
int readEnd = -1;
constexpr int kSignals[] = {SIGTERM, SIGINT};

void forward(int signalNumber)
{
    // The interrupted code may be about to read errno, so the write must not change it.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(writeEnd.load(), &byte, 1);
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw SystemError(errno);
    // Both ends are stored before any handler is installed, because a signal may arrive at once.
    readEnd = fds[0];
    writeEnd.store(fds[1]);
    struct sigaction action {};
    action.sa_handler = forward;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : kSignals) {
        if (::sigaction(signalNumber, &action, nullptr) != 0)
            throw SystemError(errno);
    }
    m_notifier = std::make_unique<QSocketNotifier>(readEnd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignals::drain);
}

TerminationSignals::~TerminationSignals()
{
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    // Default handling returns before the pipe closes, so later signals do not reach forward.
    for (const int signalNumber : kSignals)
        ::sigaction(signalNumber, &standard, nullptr);
    m_notifier.reset();
    ::close(writeEnd.exchange(-1));
    ::close(readEnd);
    readEnd = -1;
}

void TerminationSignals::drain()
{
    unsigned char bytes[16];
    ssize_t count = 0;
    // Reads until the non-blocking pipe is empty, when read answers -1.
    while ((count = ::read(readEnd, bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i)
            emit terminationRequested(bytes[i]);
    }
}

} // namespace tessary
