#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <optional>

namespace tessary {

// The user id of the process at the other end of a connected local socket; -1 when unknown.
long peerUserId(int socketDescriptor);

// Connects to the local socket at path, sends message and waits up to timeout for reply. Answers whether
// exactly that reply came; every failure (nobody listening, refused, timed out) answers false.
bool sendToLocalSocket(const QString& path, const QByteArray& message, const QByteArray& reply,
                       std::chrono::milliseconds timeout);

// Connects to the local socket at path, sends message and reads the reply until the other end closes the
// connection, all within timeout. Answers nullopt on every failure, and when the reply grows past
// replyLimit bytes.
std::optional<QByteArray> exchangeOnLocalSocket(const QString& path, const QByteArray& message,
                                                qsizetype replyLimit, std::chrono::milliseconds timeout);

} // namespace tessary
