#pragma once

#include <QByteArrayView>

namespace tessary {

// Whether signature is a valid Ed25519 signature of message by the 32-byte public key. A key or
// signature of the wrong length is simply not valid.
bool verifyEd25519(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature);

} // namespace tessary
