#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace tessary {

class ProtectedKey;

// AES-256-GCM over whole buffers, in the combined layout nonce | ciphertext | tag.
namespace AesGcm {

inline constexpr qsizetype kNonceSize = 12;
inline constexpr qsizetype kTagSize = 16;
inline constexpr qsizetype kOverhead = kNonceSize + kTagSize;

// Encrypts plaintext under a new random nonce, authenticating additionalData with it; answers the combined
// bytes, exactly kOverhead longer than plaintext. Throws CipherError cipherFailure.
QByteArray seal(QByteArrayView plaintext, const ProtectedKey& key, QByteArrayView additionalData);

// The plaintext of the given parts, nonce kNonceSize and tag kTagSize bytes long. Throws CipherError
// authenticationFailure when the tag does not verify (no plaintext is released), cipherFailure otherwise.
QByteArray open(QByteArrayView nonce, QByteArrayView ciphertext, QByteArrayView tag, const ProtectedKey& key,
                QByteArrayView additionalData);

} // namespace AesGcm
} // namespace tessary
