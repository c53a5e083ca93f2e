/*
 * Runs a small HTTP server on a thread of its own, so that a test can set answers and count
 * requests while a client talks to it. The constructor prepares TLS if asked, opens the listener
 * and starts serve, which accepts one client at a time and passes it to handle for a single
 * request and reply. The answers and counts are shared between the threads under m_mutex, and
 * m_stopping tells the thread to end.
 */
#include "core/update/FeedServer.h"

#include "support/LoopbackTls.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace tessary::test {

struct FeedServer::Tls {
    QTemporaryDir folder;
    SSL_CTX* context = nullptr;
    // The body runs before the members are destroyed, so the context is freed while the
    // certificate folder still exists.
    ~Tls()
    {
        if (context)
            SSL_CTX_free(context);
    }
};

namespace {

QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

} // namespace

FeedServer::FeedServer(Transport transport)
    : m_transport(transport)
{
    if (transport == Transport::tls) {
        m_tls = std::make_unique<Tls>();
        m_caFile = m_tls->folder.filePath(QStringLiteral("ca.pem"));
        m_tls->context = loopbackTlsContext(m_caFile, "Feed test");
    }
    quint16 port = 0;
    m_listener = listenOnLoopback(port);
    m_port = port;
    // The thread starts last because serve uses the listener and the TLS context at once.
    m_thread = std::thread([this] { serve(); });
}

FeedServer::~FeedServer()
{
    // The flag must be set before joining, or serve would not end. The listener is closed only
    // after the join because the thread polls it until then.
    m_stopping = true;
    m_thread.join();
    ::close(m_listener);
}

QString FeedServer::origin() const
{
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(m_transport == Transport::tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(m_port);
}

void FeedServer::answer(const QString& path, Answer answer)
{
    std::lock_guard lock(m_mutex);
    m_answers.insert(path, std::move(answer));
}

int FeedServer::requests(const QString& path) const
{
    std::lock_guard lock(m_mutex);
    // A path without requests gives 0, and value adds no entry for it.
    return m_requests.value(path);
}

void FeedServer::serve()
{
    while (!m_stopping) {
        pollfd waiting{.fd = m_listener, .events = POLLIN, .revents = 0};
        // Waiting at most 20 ms lets the loop notice m_stopping soon even when no client comes.
        if (::poll(&waiting, 1, 20) <= 0)
            continue;
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // A client that goes silent for five seconds ends the receive, so it cannot block the
        // thread, and with it the destructor, for good.
        timeval timeout{.tv_sec = 5, .tv_usec = 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        handle(client);
        ::close(client);
    }
}

void FeedServer::handle(int client)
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
    const auto receive = [&](char* buffer, int size) {
        return tls ? SSL_read(tls, buffer, size) : int(::recv(client, buffer, size_t(size), 0));
    };
    const auto sendAll = [&](const QByteArray& data) {
        qsizetype sent = 0;
        // One call may send only part of the data, so the loop goes on from where it stopped.
        while (sent < data.size()) {
            const int written =
                tls ? SSL_write(tls, data.constData() + sent, int(data.size() - sent))
                    : int(::send(client, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL));
            if (written <= 0)
                return;
            sent += written;
        }
    };
    QByteArray request;
    char buffer[4096];
    // Reads up to the blank line that ends the headers, which may arrive in several pieces; a
    // request body is not waited for.
    while (!request.contains("\r\n\r\n")) {
        const int count = receive(buffer, sizeof buffer);
        if (count <= 0)
            break;
        request.append(buffer, count);
    }
    const QList<QByteArray> requestLine = request.left(request.indexOf("\r\n")).split(' ');
    // "GET /feed HTTP/1.1" splits into three parts, and the second is the key for both tables,
    // including any query.
    if (requestLine.size() >= 2) {
        const QString path = QString::fromUtf8(requestLine[1]);
        Answer answer{.status = 404, .body = "missing"};
        {
            // Counting happens before the reply, so a client that has its answer is already
            // counted. The lock ends before sending, so a slow client does not hold up answer or
            // requests.
            std::lock_guard lock(m_mutex);
            ++m_requests[path];
            answer = m_answers.value(path, answer);
        }
        // Extra headers bring their own line ends, so the "\r\n" after them forms the blank line
        // before the body.
        sendAll("HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reason(answer.status) +
                "\r\nContent-Length: " + QByteArray::number(answer.body.size()) +
                "\r\nConnection: close\r\n" + answer.headers + "\r\n" + answer.body);
    }
    if (tls) {
        SSL_shutdown(tls);
        SSL_free(tls);
    }
}

} // namespace tessary::test
