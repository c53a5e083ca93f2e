#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QString>
#include <chrono>
#include <optional>

namespace tessary {

// A request or a reply on the running application's hand-over socket: what it is, and its details.
struct InstanceMessage {
    QString type;
    QJsonObject body{};

    friend bool operator==(const InstanceMessage&, const InstanceMessage&) = default;
};

// How messages travel on that socket: a 4-byte big-endian payload length, then the payload, the UTF-8
// JSON object {"version": 1, "type": …, "body": {…}}. A frame's first byte is always zero, which tells it
// from the one-line activation message the socket also takes.
namespace InstanceFrame {

inline constexpr int kVersion = 1;
inline constexpr qsizetype kHeaderBytes = 4;
// Messages carry references to work, never the work's data: a larger frame is refused unread.
inline constexpr qsizetype kMaxPayloadBytes = 64 * 1024;

// Throws std::length_error when the encoded message is larger than the limit.
QByteArray encode(const InstanceMessage& message);
// Of the bytes received so far: the length of the whole frame at their start once its header is there,
// 0 while it is not, -1 when the header announces more than the limit.
qsizetype frameLength(QByteArrayView received);
// One whole frame; nullopt when it is not one well-formed message of this version.
std::optional<InstanceMessage> decode(QByteArrayView frame);

// Sends request to the socket at socketPath and waits up to timeout for the reply frame; nullopt when
// nothing listens there, nothing answers in time, or the answer is not one whole message.
std::optional<InstanceMessage> exchange(const QString& socketPath, const InstanceMessage& request,
                                        std::chrono::milliseconds timeout);

} // namespace InstanceFrame

} // namespace tessary
