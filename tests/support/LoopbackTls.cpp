#include "support/LoopbackTls.h"

#include <QFile>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace tessary::test {
namespace {

void demandOf(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(what);
}

void addCertificateExtension(X509* certificate, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Issuer and subject are the same certificate because it signs itself. The "hash" key
    // identifier is computed from this subject's public key, so the key must be set before that
    // extension is added.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    demandOf(extension != nullptr, "certificate extension");
    // The certificate takes a copy, at the end of its list (-1), so the extension made here is
    // still ours to free.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

std::pair<X509*, EVP_PKEY*> loopbackCertificate(const char* commonName, const QStringList& hostNames)
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    demandOf(key != nullptr, "server key");
    X509* certificate = X509_new();
    // X.509 counts versions from zero: 2 means version 3, the one that has extensions.
    X509_set_version(certificate, 2);
    // A fresh serial for every server: a client must never take one server's certificate for another's.
    static std::atomic<long> serial{1};
    // The process id keeps test processes apart: in process 4321 the first server gets 4321001,
    // the second 4321002.
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial++ + long(::getpid()) * 1000);
    // Valid from an hour ago until a day from now.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName),
                               -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    addCertificateExtension(certificate, NID_basic_constraints, "critical,CA:TRUE");
    addCertificateExtension(certificate, NID_key_usage, "critical,keyCertSign,digitalSignature");
    QByteArray names = "IP:127.0.0.1";
    for (const QString& host : hostNames)
        names += ",DNS:" + host.toUtf8();
    addCertificateExtension(certificate, NID_subject_alt_name, names.constData());
    addCertificateExtension(certificate, NID_subject_key_identifier, "hash");
    // Signing comes last, since the signature covers every field and extension set above.
    demandOf(X509_sign(certificate, key, EVP_sha256()) > 0, "certificate signature");
    return {certificate, key};
}

} // namespace

SSL_CTX* loopbackTlsContext(const QString& caFile, const char* commonName, const QStringList& hostNames)
{
    auto [certificate, key] = loopbackCertificate(commonName, hostNames);
    FILE* file = std::fopen(QFile::encodeName(caFile).constData(), "w");
    demandOf(file != nullptr && PEM_write_X509(file, certificate) == 1, "certificate file");
    std::fclose(file);
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    demandOf(context != nullptr, "TLS context");
    demandOf(SSL_CTX_use_certificate(context, certificate) == 1 && SSL_CTX_use_PrivateKey(context, key) == 1,
             "TLS identity");
    // The context holds references of its own, so this gives up only ours.
    X509_free(certificate);
    EVP_PKEY_free(key);
    return context;
}

int listenOnLoopback(quint16& port)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    demandOf(listener >= 0, "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    demandOf(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
    demandOf(::listen(listener, 8) == 0, "listen");
    // The port was left at zero for bind, so the one the system picked has to be read back.
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return listener;
}

} // namespace tessary::test
