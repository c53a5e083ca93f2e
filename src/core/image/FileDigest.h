#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <array>

struct evp_md_ctx_st;

namespace tessary {

// Digest text is the SHA-256 of some bytes as exactly 64 lower-case hexadecimal digits, nothing
// else. The database, the journals and the backup manifest store it and compare it as a plain
// string, so every digest in the system must be written by these functions.

using Sha256Digest = std::array<unsigned char, 32>;

// A running SHA-256 computation, fed with sha256Update and finished once.
class Sha256Hasher {
public:
    Sha256Hasher();
    ~Sha256Hasher();
    Sha256Hasher(const Sha256Hasher&) = delete;
    Sha256Hasher& operator=(const Sha256Hasher&) = delete;

    // Ends the computation; the hasher takes no bytes afterwards.
    Sha256Digest finalize();

private:
    friend void sha256Update(QByteArrayView buffer, Sha256Hasher& hasher);

    evp_md_ctx_st* m_context;
    bool m_finished = false;
};

// Feeds all bytes of the buffer to the hasher in one update.
void sha256Update(QByteArrayView buffer, Sha256Hasher& hasher);

// The 32 two-digit pieces of the digest text, in digest order; joined with nothing between them
// they are the digest text.
QStringList hexDigestPieces(const Sha256Digest& digest);

// The digest text of bytes held in memory.
QString sha256Hex(QByteArrayView bytes);

// The digest text of a file's bytes, read in chunks of 1 MiB so memory use does not grow with the
// file. Throws SystemError when the file cannot be opened or read.
QString fileSHA256Hex(const QString& path);

} // namespace tessary
