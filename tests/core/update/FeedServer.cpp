#include "core/update/FeedServer.h"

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
    ~Tls()
    {
        if (context)
            SSL_CTX_free(context);
    }
};

namespace {

void require(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(what);
}

void addExtension(X509* certificate, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    require(extension != nullptr, "certificate extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A self-signed certificate for 127.0.0.1 that is also its own authority, and its key.
std::pair<X509*, EVP_PKEY*> makeCertificate()
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    require(key != nullptr, "server key");
    X509* certificate = X509_new();
    X509_set_version(certificate, 2);
    // A fresh serial for every server: a client must never take one server's certificate for another's.
    static std::atomic<long> serial{1};
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial++ + long(::getpid()) * 1000);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Feed test"),
                               -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    addExtension(certificate, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate, NID_key_usage, "critical,keyCertSign,digitalSignature");
    addExtension(certificate, NID_subject_alt_name, "IP:127.0.0.1");
    addExtension(certificate, NID_subject_key_identifier, "hash");
    require(X509_sign(certificate, key, EVP_sha256()) > 0, "certificate signature");
    return {certificate, key};
}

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
        auto [certificate, key] = makeCertificate();
        m_caFile = m_tls->folder.filePath(QStringLiteral("ca.pem"));
        FILE* file = std::fopen(QFile::encodeName(m_caFile).constData(), "w");
        require(file != nullptr && PEM_write_X509(file, certificate) == 1, "certificate file");
        std::fclose(file);
        m_tls->context = SSL_CTX_new(TLS_server_method());
        require(m_tls->context != nullptr, "TLS context");
        require(SSL_CTX_use_certificate(m_tls->context, certificate) == 1 &&
                    SSL_CTX_use_PrivateKey(m_tls->context, key) == 1,
                "TLS identity");
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    require(m_listener >= 0, "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    require(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
    require(::listen(m_listener, 8) == 0, "listen");
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

FeedServer::~FeedServer()
{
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
    return m_requests.value(path);
}

void FeedServer::serve()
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
    while (!request.contains("\r\n\r\n")) {
        const int count = receive(buffer, sizeof buffer);
        if (count <= 0)
            break;
        request.append(buffer, count);
    }
    const QList<QByteArray> requestLine = request.left(request.indexOf("\r\n")).split(' ');
    if (requestLine.size() >= 2) {
        const QString path = QString::fromUtf8(requestLine[1]);
        Answer answer{.status = 404, .body = "missing"};
        {
            std::lock_guard lock(m_mutex);
            ++m_requests[path];
            answer = m_answers.value(path, answer);
        }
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
