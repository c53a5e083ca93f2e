/*
 * Plays a scripted web server for tests from one background thread, which serves clients one after
 * another. A connection passes from serve() to handle(), which reads one request, records it and
 * looks up its answer, and then to reply() or, for a proxied CONNECT, to tunnel(). The tables, the
 * tunnel port and the hold flags are shared with the test's thread under m_mutex, with m_changed
 * signalling both "held" and "released"; the stop flag and the byte count are atomics. Answers
 * should be in place before the client asks, since the lookup happens once per request.
 */
#include "support/HttpTestServer.h"

#include "support/LoopbackTls.h"

#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessary::test {

using namespace std::chrono_literals;

// Owns the certificate folder, so the path caFile() gives stops working once the server is
// destroyed.
struct HttpTestServer::Tls {
    QTemporaryDir folder;
    SSL_CTX* context = nullptr;
    ~Tls()
    {
        if (context)
            SSL_CTX_free(context);
    }
};

// One accepted client, over TLS or not.
class HttpTestServer::Connection {
public:
    // Borrows both handles: handle() frees the TLS session and serve() closes the socket.
    Connection(int socket, SSL* tls)
        : m_socket(socket)
        , m_tls(tls)
    {}

    // Zero or less means the client closed, failed or stayed silent past the receive timeout;
    // callers treat these alike.
    int read(char* buffer, int size)
    {
        return m_tls ? SSL_read(m_tls, buffer, size) : int(::recv(m_socket, buffer, size_t(size), 0));
    }

    // Answers false once the client has gone.
    bool write(const QByteArray& data)
    {
        // One call may take part of the data, so the loop goes on from where it stopped. Empty
        // data makes no call and answers true.
        qsizetype sent = 0;
        while (sent < data.size()) {
            // MSG_NOSIGNAL covers the plain path; SSL_write has no such flag and relies on the
            // constructor ignoring SIGPIPE.
            const int written = m_tls ? SSL_write(m_tls, data.constData() + sent, int(data.size() - sent))
                                      : int(::send(m_socket, data.constData() + sent,
                                                   size_t(data.size() - sent), MSG_NOSIGNAL));
            if (written <= 0)
                return false;
            sent += written;
        }
        return true;
    }

private:
    int m_socket;
    SSL* m_tls;
};

QByteArray HttpTestServer::Request::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers)
        if (key == name)
            return value;
    return {};
}

namespace {

QByteArray reason(int status)
{
    // Clients go by the number, so an unlisted status still works: 206 gives "206 Status".
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

QByteArray chunk(const QByteArray& data)
{
    // The length is in hexadecimal: 26 bytes start with "1a". Empty data would give "0\r\n\r\n",
    // which ends the whole body, so pieces must not be empty.
    return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
}

} // namespace

HttpTestServer::HttpTestServer(Transport transport, const QStringList& hostNames)
    : m_transport(transport)
{
    // A client that stops reading mid-reply is what several tests make: the write then fails instead of
    // ending the test process.
    std::signal(SIGPIPE, SIG_IGN);
    if (transport == Transport::tls) {
        m_tls = std::make_unique<Tls>();
        m_caFile = m_tls->folder.filePath(QStringLiteral("ca.pem"));
        m_tls->context = loopbackTlsContext(m_caFile, "HTTP test", hostNames);
    }
    m_listener = listenOnLoopback(m_port);
    // Starts last, because serve() uses the listener and the TLS context at once.
    m_thread = std::thread([this] { serve(); });
}

HttpTestServer::~HttpTestServer()
{
    // The order matters: hold() does not look at m_stopping, so without release() a held reply
    // would keep join() waiting. The listener is closed after the join because the thread polls it
    // until then.
    m_stopping = true;
    release();
    m_thread.join();
    ::close(m_listener);
}

QString HttpTestServer::origin() const
{
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(m_transport == Transport::tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(m_port);
}

void HttpTestServer::answer(const QString& target, Answer answer)
{
    std::lock_guard lock(m_mutex);
    m_answers.insert(target, std::move(answer));
}

void HttpTestServer::tunnelTo(quint16 port)
{
    std::lock_guard lock(m_mutex);
    m_tunnelPort = port;
}

int HttpTestServer::requests(const QString& target) const
{
    std::lock_guard lock(m_mutex);
    return m_requests.value(target);
}

QList<HttpTestServer::Request> HttpTestServer::received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

bool HttpTestServer::waitUntilHeld()
{
    // m_held stays true once set, so after the first hold this returns at once.
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, 20s, [this] { return m_held; });
}

void HttpTestServer::release()
{
    std::lock_guard lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
}

void HttpTestServer::hold()
{
    // Waiting gives up the lock, so the test can still read the counts or call release()
    // meanwhile. Once released, the wait returns immediately.
    std::unique_lock lock(m_mutex);
    m_held = true;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_released; });
}

void HttpTestServer::serve()
{
    while (!m_stopping) {
        // The 20 ms limit lets the loop notice m_stopping when no client comes.
        pollfd waiting{.fd = m_listener, .events = POLLIN, .revents = 0};
        if (::poll(&waiting, 1, 20) <= 0)
            continue;
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // A silent or stuck client fails after five seconds instead of blocking the only serving
        // thread.
        timeval timeout{.tv_sec = 5, .tv_usec = 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        // A small send buffer keeps what a reply gets out close to what the client has taken.
        const int sendBuffer = 64 * 1024;
        ::setsockopt(client, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        handle(client);
        ::close(client);
    }
}

void HttpTestServer::handle(int client)
{
    SSL* tls = nullptr;
    if (m_tls) {
        tls = SSL_new(m_tls->context);
        SSL_set_fd(tls, client);
        if (SSL_accept(tls) != 1) {
            // A client that does not trust the certificate ends the handshake.
            SSL_free(tls);
            return;
        }
    }
    Connection connection(client, tls);
    QByteArray received;
    char buffer[4096];
    const auto readMore = [&] {
        const int count = connection.read(buffer, sizeof buffer);
        if (count <= 0)
            return false;
        received.append(buffer, count);
        return true;
    };
    while (!received.contains("\r\n\r\n"))
        if (!readMore())
            break;
    // A client that leaves before the blank line is neither recorded nor answered.
    const qsizetype headEnd = received.indexOf("\r\n\r\n");
    if (headEnd >= 0) {
        Request request;
        // Splitting at '\n' leaves a '\r' that trimmed() removes. "GET /a HTTP/1.1" gives method
        // "GET" and target "/a"; value() yields empty parts for a malformed line.
        const QList<QByteArray> lines = received.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // The first colon divides, so "Host: a:80" becomes "host" and "a:80".
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.append(
                    {lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed()});
        }
        const qint64 bodyLength = request.header("content-length").toLongLong();
        // Such a client may hold back its body until told to go on.
        if (bodyLength > 0 && request.header("expect").toLower() == "100-continue")
            connection.write("HTTP/1.1 100 Continue\r\n\r\n");
        // The 4 is the blank line's length: with headEnd 100 and a 10-byte body, reading goes on
        // to 114 bytes. If the client leaves early, the shorter body is kept.
        while (received.size() - headEnd - 4 < bodyLength)
            if (!readMore())
                break;
        request.body = received.mid(headEnd + 4, bodyLength);

        const QString target = QString::fromUtf8(request.target);
        Answer answer{.status = 404, .body = "missing"};
        std::optional<quint16> tunnelPort;
        {
            // The lock ends before reply(), whose hold() takes the same mutex and would otherwise
            // deadlock. The answer is a copy, so a later answer() call does not change a reply
            // under way.
            std::lock_guard lock(m_mutex);
            ++m_requests[target];
            m_received.append(request);
            answer = m_answers.value(target, answer);
            if (request.method == "CONNECT")
                tunnelPort = m_tunnelPort;
        }
        // tunnel() forwards raw socket bytes, which would break into a TLS session, so over TLS a
        // CONNECT gets its table answer.
        if (tunnelPort && !tls) {
            connection.write("HTTP/1.1 200 Connection established\r\n\r\n");
            tunnel(client, *tunnelPort);
        } else {
            reply(connection, answer);
        }
    }
    if (tls) {
        SSL_shutdown(tls);
        SSL_free(tls);
    }
}

void HttpTestServer::reply(Connection& connection, const Answer& answer)
{
    m_bodyBytesSent = 0;
    if (answer.holdBeforeHead)
        hold();
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reason(answer.status) + "\r\n";
    // An endless body has no length to announce, so it is chunked whatever its framing. A
    // declaredLength of 100 with a 10-byte body announces 100 and sends 10.
    if (answer.framing == Framing::chunked || answer.endless)
        head += "Transfer-Encoding: chunked\r\n";
    else
        head += "Content-Length: " + QByteArray::number(answer.declaredLength.value_or(answer.body.size())) +
                "\r\n";
    head += "Connection: close\r\n" + answer.headers + "\r\n";
    if (!connection.write(head))
        return;
    const bool chunked = answer.framing == Framing::chunked || answer.endless;
    const auto sendPiece = [&](const QByteArray& piece) {
        if (!connection.write(chunked ? chunk(piece) : piece))
            return false;
        // Counts body bytes without chunk framing, once the whole piece is handed to the socket.
        m_bodyBytesSent += piece.size();
        if (answer.pause.count() > 0)
            std::this_thread::sleep_for(answer.pause);
        return true;
    };
    const auto sendBody = [&](const QByteArray& body) {
        // Ten bytes with a pieceSize of 4 go out as 4, 4 and 2. An empty body skips the loop, so a
        // step of 0 does no harm.
        const qsizetype pieceSize = answer.pieceSize > 0 ? qsizetype(answer.pieceSize) : body.size();
        for (qsizetype at = 0; at < body.size() && !m_stopping; at += pieceSize)
            if (!sendPiece(body.mid(at, pieceSize)))
                return false;
        return true;
    };
    // Splits the body at the hold: 4 of 10 bytes, then the other 6. A hold point past the end is
    // cut to the body's size; with none, everything goes out in the first part.
    const qint64 heldAt =
        std::min<qint64>(answer.holdAfterBody.value_or(answer.body.size()), answer.body.size());
    if (!sendBody(answer.body.left(heldAt)))
        return;
    if (answer.holdAfterBody)
        hold();
    if (!sendBody(answer.body.mid(heldAt)))
        return;
    // An empty body would spin here without sending anything or noticing that the client left.
    while (answer.endless && !m_stopping && !answer.body.isEmpty())
        if (!sendBody(answer.body))
            return;
    // The early returns above skip this end mark, so the client can tell a broken-off body from a
    // complete one.
    if (chunked)
        connection.write("0\r\n\r\n");
}

void HttpTestServer::tunnel(int client, quint16 port)
{
    const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (upstream < 0 || ::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (upstream >= 0)
            ::close(upstream);
        return;
    }
    char buffer[16384];
    pollfd ends[2] = {{.fd = client, .events = POLLIN, .revents = 0},
                      {.fd = upstream, .events = POLLIN, .revents = 0}};
    while (!m_stopping) {
        if (::poll(ends, 2, 20) < 0)
            break;
        bool open = true;
        for (int side = 0; side < 2 && open; ++side) {
            // Hang-ups and errors are read too, so that recv() reports them and ends the tunnel.
            // After a poll timeout both sides are skipped.
            if (!(ends[side].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t count = ::recv(ends[side].fd, buffer, sizeof buffer, 0);
            // The index 1 - side is the opposite end. End of data or a short send on either side
            // closes both directions.
            open = count > 0 && ::send(ends[1 - side].fd, buffer, size_t(count), MSG_NOSIGNAL) == count;
        }
        if (!open)
            break;
    }
    ::close(upstream);
}

} // namespace tessary::test
