#include "platform/curl/HttpsTestServer.h"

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
namespace {

void demand(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(what);
}

void addCertificateExtension(X509* certificate, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    demand(extension != nullptr, "certificate extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A self-signed certificate for 127.0.0.1 that is also its own authority, and its key.
std::pair<X509*, EVP_PKEY*> makeLoopbackCertificate()
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    demand(key != nullptr, "server key");
    X509* certificate = X509_new();
    X509_set_version(certificate, 2);
    static std::atomic<long> serial{1};
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial++ + long(::getpid()) * 1000);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("HTTPS test"),
                               -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    addCertificateExtension(certificate, NID_basic_constraints, "critical,CA:TRUE");
    addCertificateExtension(certificate, NID_key_usage, "critical,keyCertSign,digitalSignature");
    addCertificateExtension(certificate, NID_subject_alt_name, "IP:127.0.0.1");
    addCertificateExtension(certificate, NID_subject_key_identifier, "hash");
    demand(X509_sign(certificate, key, EVP_sha256()) > 0, "certificate signature");
    return {certificate, key};
}

} // namespace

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
    auto [certificate, key] = makeLoopbackCertificate();
    m_caFile = m_folder.filePath(QStringLiteral("ca.pem"));
    FILE* file = std::fopen(QFile::encodeName(m_caFile).constData(), "w");
    demand(file != nullptr && PEM_write_X509(file, certificate) == 1, "certificate file");
    std::fclose(file);
    m_context = SSL_CTX_new(TLS_server_method());
    demand(m_context != nullptr, "TLS context");
    demand(SSL_CTX_use_certificate(m_context, certificate) == 1 &&
               SSL_CTX_use_PrivateKey(m_context, key) == 1,
           "TLS identity");
    X509_free(certificate);
    EVP_PKEY_free(key);

    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    demand(m_listener >= 0, "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    demand(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
    demand(::listen(m_listener, 8) == 0, "listen");
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

HttpsTestServer::~HttpsTestServer()
{
    m_stopping = true;
    m_thread.join();
    ::close(m_listener);
    SSL_CTX_free(m_context);
}

QString HttpsTestServer::origin() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(m_port);
}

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
    while (!received.contains("\r\n\r\n"))
        if (!readMore())
            break;
    const qsizetype headEnd = received.indexOf("\r\n\r\n");
    if (headEnd >= 0) {
        Request request;
        const QList<QByteArray> lines = received.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.path = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.append(
                    {lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed()});
        }
        const qint64 bodyLength = request.header("content-length").toLongLong();
        while (received.size() - headEnd - 4 < bodyLength)
            if (!readMore())
                break;
        request.body = received.mid(headEnd + 4, bodyLength);
        Connection connection(tls);
        m_handler(request, connection);
    }
    SSL_shutdown(tls);
    SSL_free(tls);
}

} // namespace tessary::test
