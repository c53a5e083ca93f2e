/*
 * Talks to a local stream socket as a client, with one deadline covering the connection, the
 * message and the reply. Both public exchanges fix that deadline first, let connectAndSend do the
 * shared opening part, and then differ in how they know the reply is complete: by its expected
 * length or by the other end closing. The socket never blocks, so the waiting happens in waitFor.
 * peerUserId stands apart and works on a descriptor the caller already has connected.
 */
#include "platform/posix/LocalSocket.h"

#include "platform/posix/FileDescriptor.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tessary {
namespace {

// Answers true when poll reports anything, an error or hang-up included; the caller's next socket
// call then finds out which.
bool waitFor(int descriptor, short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        // Recomputed on each pass, so interruptions do not extend the wait. Rounding up turns 0.4
        // ms left into 1 ms; rounding down would give up before the deadline.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd ready{descriptor, events, 0};
        const int result = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (result > 0)
            return true;
        if (result == 0 || errno != EINTR)
            return false;
    }
}

} // namespace

long peerUserId(int socketDescriptor)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof credentials)
        return -1;
    return static_cast<long>(credentials.uid);
}

namespace {

// Connects to path and sends the whole message before the deadline; answers the connected socket, or an
// invalid one on any failure.
FileDescriptor connectAndSend(const QString& path, const QByteArray& message,
                              std::chrono::steady_clock::time_point deadline)
{
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address{};
    // Leaves room for the terminating zero, which the zeroed address supplies: with the 108-byte
    // sun_path of Linux, 107 bytes fit and 108 are refused.
    if (encoded.size() >= static_cast<qsizetype>(sizeof address.sun_path))
        return FileDescriptor();
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, encoded.constData(), static_cast<size_t>(encoded.size()));

    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0)
        return FileDescriptor();
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS && errno != EAGAIN)
            return FileDescriptor();
        // Becoming writable only says that the attempt has ended; SO_ERROR says whether it worked.
        int error = 0;
        socklen_t size = sizeof error;
        if (!waitFor(socket.get(), POLLOUT, deadline) ||
            ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
            return FileDescriptor();
    }

    qsizetype sent = 0;
    while (sent < message.size()) {
        if (!waitFor(socket.get(), POLLOUT, deadline))
            return FileDescriptor();
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end
        // the process. A send may take only part: after 6 of 10 bytes the next one starts at
        // offset 6 with 4 left.
        const ssize_t count = ::send(socket.get(), message.constData() + sent,
                                     static_cast<size_t>(message.size() - sent), MSG_NOSIGNAL);
        if (count < 0 && errno != EAGAIN && errno != EINTR)
            return FileDescriptor();
        if (count > 0)
            sent += count;
    }
    return socket;
}

} // namespace

bool sendToLocalSocket(const QString& path, const QByteArray& message, const QByteArray& reply,
                       std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const FileDescriptor socket = connectAndSend(path, message, deadline);
    if (socket.get() < 0)
        return false;

    QByteArray received;
    // Stops as soon as enough bytes are in, without waiting for a close. Surplus bytes in the same
    // read make the comparison fail, and an empty reply succeeds once the message is sent.
    while (received.size() < reply.size()) {
        if (!waitFor(socket.get(), POLLIN, deadline))
            return false;
        char buffer[64];
        const ssize_t count = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (count == 0)
            return false;
        if (count < 0) {
            // A socket reported ready can still have nothing to read, so this goes back to waiting
            // under the same deadline.
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return false;
        }
        received.append(buffer, count);
    }
    return received == reply;
}

std::optional<QByteArray> exchangeOnLocalSocket(const QString& path, const QByteArray& message,
                                                qsizetype replyLimit, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const FileDescriptor socket = connectAndSend(path, message, deadline);
    if (socket.get() < 0)
        return std::nullopt;

    QByteArray received;
    for (;;) {
        if (!waitFor(socket.get(), POLLIN, deadline))
            return std::nullopt;
        char buffer[4096];
        const ssize_t count = ::recv(socket.get(), buffer, sizeof buffer, 0);
        // The close marks the reply as complete, so an empty reply is a valid answer and differs
        // from nullopt.
        if (count == 0)
            return received;
        if (count < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return std::nullopt;
        }
        // Tested before appending, so received never outgrows the limit: with a limit of 100 and
        // 90 bytes held, 10 more are accepted and 11 are not.
        if (received.size() + count > replyLimit)
            return std::nullopt;
        received.append(buffer, count);
    }
}

} // namespace tessary
