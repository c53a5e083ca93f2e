#pragma once

#include <QString>
#include <QStringList>

#include <openssl/ssl.h>

namespace tessary::test {

// A TLS server context for 127.0.0.1, and for the host names given, with a fresh self-signed certificate that
// is also its own authority; the certificate is written to caFile (PEM) for the client to trust. Throws when
// OpenSSL refuses a step.
SSL_CTX* loopbackTlsContext(const QString& caFile, const char* commonName, const QStringList& hostNames = {});

// A TCP socket listening on 127.0.0.1 at a port the system picks; answers the socket and sets port.
int listenOnLoopback(quint16& port);

} // namespace tessary::test
