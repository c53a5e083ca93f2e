/*
 * Computes SHA-256 digests with OpenSSL and spells them as hexadecimal text. Bytes go into a
 * Sha256Hasher through sha256Update, in one call or many, and finalize then gives the 32 bytes
 * that hexDigestPieces turns into digit pairs. sha256Hex makes a single update, while
 * fileSHA256Hex makes one for each chunk it reads. After finalize, both feeding and finalising
 * again throw.
 */
#include "core/image/FileDigest.h"

#include "platform/common/Error.h"
#include "platform/posix/FileDescriptor.h"

#include <QFile>

#include <openssl/evp.h>

#include <cerrno>
#include <memory>
#include <stdexcept>

namespace tessary {

namespace {

constexpr qsizetype chunkSize = 1024 * 1024;

// OpenSSL itself failed (no default provider, no memory); nothing the user did.
Error digestUnavailable()
{
    return Error(QStringLiteral("The SHA-256 digest could not be computed."));
}

} // namespace

Sha256Hasher::Sha256Hasher()
    : m_context(EVP_MD_CTX_new())
{
    // Either failure means OpenSSL itself is unusable (no memory, no default provider).
    if (m_context == nullptr)
        throw std::bad_alloc();
    if (EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr) != 1) {
        // The destructor does not run for an object whose constructor throws, so the context has
        // to be freed here.
        EVP_MD_CTX_free(m_context);
        throw digestUnavailable();
    }
}

Sha256Hasher::~Sha256Hasher()
{
    EVP_MD_CTX_free(m_context);
}

Sha256Digest Sha256Hasher::finalize()
{
    if (m_finished)
        throw std::logic_error("SHA-256 hasher finalised twice");
    // Set before OpenSSL is called, so a finalisation that fails also leaves the hasher closed to
    // further use.
    m_finished = true;
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_context, digest.data(), &length) != 1 || length != digest.size())
        throw digestUnavailable();
    return digest;
}

void sha256Update(QByteArrayView buffer, Sha256Hasher& hasher)
{
    if (hasher.m_finished)
        throw std::logic_error("SHA-256 hasher fed after it was finalised");
    if (EVP_DigestUpdate(hasher.m_context, buffer.data(), static_cast<size_t>(buffer.size())) != 1)
        throw digestUnavailable();
}

QStringList hexDigestPieces(const Sha256Digest& digest)
{
    static constexpr char digits[] = "0123456789abcdef";
    QStringList pieces;
    pieces.reserve(static_cast<qsizetype>(digest.size()));
    for (unsigned char byte : digest) {
        // The high four bits come first: 0xa7 gives "a" then "7", and 0x05 keeps its leading zero
        // as "05".
        const QChar piece[2] = {QLatin1Char(digits[byte >> 4]), QLatin1Char(digits[byte & 0x0f])};
        pieces.append(QString(piece, 2));
    }
    return pieces;
}

QString sha256Hex(QByteArrayView bytes)
{
    Sha256Hasher hasher;
    sha256Update(bytes, hasher);
    return hexDigestPieces(hasher.finalize()).join(QString());
}

QString fileSHA256Hex(const QString& path)
{
    // A close error after a complete read changes nothing about the bytes that were digested, so the
    // descriptor is left to close on its own.
    FileDescriptor file = FileDescriptor::open(path, FileDescriptor::Access::read);
    if (!file.isOpen())
        throw SystemError(errno, QStringLiteral("open"), path);

    Sha256Hasher hasher;
    const auto buffer = std::make_unique<char[]>(chunkSize);
    for (;;) {
        const qint64 count = file.read(buffer.get(), chunkSize);
        if (count < 0)
            throw SystemError(errno, QStringLiteral("read"), path);
        // Zero bytes means the end of the file. A short read is no end: only the count bytes
        // received are hashed and the loop goes on.
        if (count == 0)
            break;
        sha256Update(QByteArrayView(buffer.get(), count), hasher);
    }
    return hexDigestPieces(hasher.finalize()).join(QString());
}

} // namespace tessary
