/*
 * Serves one request per TLS connection on a background thread. The constructor prepares the
 * certificate file, the TLS context and the listening socket, then starts serve(), which polls for
 * clients and passes each to handle(). That reads and parses the request, calls the test's handler
 * with a Connection to write through, and closes the TLS session. The destructor raises a flag,
 * joins the thread and only then releases what the thread was using.
 */
#include "platform/curl/HttpsTestServer.h"

#include "support/LoopbackTls.h"

#include <QFile>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace tessary::test {
QByteArray HttpsTestServer::Request::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers)
        if (key == name)
            return value;
    return {};
}

bool HttpsTestServer::Connection::write(QByteArrayView data)
{
    qsizetype sent = 0;
    while (sent < data.size()) {
        const int written = SSL_write(m_tls, data.data() + sent, int(data.size() - sent));
        // Covers a closed connection, a TLS error and the 5 s send timeout alike. Empty data never
        // gets here and counts as written.
        if (written <= 0)
            return false;
        sent += written;
    }
    return true;
}

HttpsTestServer::HttpsTestServer(Handler handler)
    : m_handler(std::move(handler))
{
    // A client that stops reading mid-reply is what several tests make: the write then fails instead of
    // ending the test process.
    std::signal(SIGPIPE, SIG_IGN);
    m_caFile = m_folder.filePath(QStringLiteral("ca.pem"));
    m_context = loopbackTlsContext(m_caFile, "HTTPS test");
    quint16 port = 0;
    m_listener = listenOnLoopback(port);
    m_port = port;
    // Started last, since serve() uses the listener and the context at once.
    m_thread = std::thread([this] { serve(); });
}

HttpsTestServer::~HttpsTestServer()
{
    m_stopping = true;
    // Returns after at most one 20 ms poll, or once the connection in progress and its handler
    // have finished.
    m_thread.join();
    ::close(m_listener);
    SSL_CTX_free(m_context);
}

QString HttpsTestServer::origin() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(m_port);
}

// The caller ends each line of extraHeaders with "\r\n" itself; the last "\r\n" here is the blank
// line that closes the head.
QByteArray HttpsTestServer::head(int status, qint64 bodyLength, const QByteArray& extraHeaders)
{
    return "HTTP/1.1 " + QByteArray::number(status) +
           " Status\r\nContent-Length: " + QByteArray::number(bodyLength) + "\r\nConnection: close\r\n" +
           extraHeaders + "\r\n";
}

void HttpsTestServer::serve()
{
    while (!m_stopping) {
        pollfd waiting{.fd = m_listener, .events = POLLIN, .revents = 0};
        if (::poll(&waiting, 1, 20) <= 0)
            continue;
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // Bounds each read and write, so a silent client cannot hold the only serving thread
        // forever.
        timeval timeout{.tv_sec = 5, .tv_usec = 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        handle(client);
        ::close(client);
    }
}

void HttpsTestServer::handle(int client)
{
    SSL* tls = SSL_new(m_context);
    SSL_set_fd(tls, client);
    // A client that rejects the certificate ends here, and the handler is not called.
    if (SSL_accept(tls) != 1) {
        SSL_free(tls);
        return;
    }
    QByteArray received;
    char buffer[4096];
    const auto readMore = [&] {
        const int count = SSL_read(tls, buffer, sizeof buffer);
        if (count <= 0)
            return false;
        received.append(buffer, count);
        return true;
    };
    // Searches all that has arrived, because the blank line may be split across two reads.
    while (!received.contains("\r\n\r\n"))
        if (!readMore())
            break;
    const qsizetype headEnd = received.indexOf("\r\n\r\n");
    if (headEnd >= 0) {
        Request request;
        const QList<QByteArray> lines = received.left(headEnd).split('\n');
        // value() yields an empty item where the line is too short, so a malformed request does
        // not index out of range.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.path = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // Only the first colon separates: "X-A: b:c" becomes "x-a" and "b:c". Trimming also
            // removes the "\r" left by the split.
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.append(
                    {lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed()});
        }
        // Without the header this is 0 and no body is read. The 4 below is the length of the
        // blank-line marker.
        const qint64 bodyLength = request.header("content-length").toLongLong();
        while (received.size() - headEnd - 4 < bodyLength)
            if (!readMore())
                break;
        request.body = received.mid(headEnd + 4, bodyLength);
        Connection connection(tls);
        m_handler(request, connection);
    }
    // Freeing the session leaves the socket open; serve() closes it.
    SSL_shutdown(tls);
    SSL_free(tls);
}

} // namespace tessary::test
