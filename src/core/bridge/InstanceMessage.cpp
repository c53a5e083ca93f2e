/*
 * Frames one JSON message for a local socket and runs a single request and reply over it. exchange
 * encodes the request, hands the bytes to the socket helper and decodes what comes back. For bytes
 * that arrive in pieces, frameLength tells how long the whole frame will be, and decode then takes
 * exactly that many. No state is kept between calls.
 */
#include "core/bridge/InstanceMessage.h"

#include "platform/posix/LocalSocket.h"

#include <QJsonDocument>
#include <QtEndian>
#include <stdexcept>

namespace tessary::InstanceFrame {
namespace {

const QString kVersionKey = QStringLiteral("version");
const QString kTypeKey = QStringLiteral("type");
const QString kBodyKey = QStringLiteral("body");

} // namespace

QByteArray encode(const InstanceMessage& message)
{
    const QByteArray payload =
        QJsonDocument(
            QJsonObject{{kVersionKey, kVersion}, {kTypeKey, message.type}, {kBodyKey, message.body}})
            .toJson(QJsonDocument::Compact);
    // Runs before the cast to quint32 below, so the header holds the true length. A payload of
    // exactly 65,536 bytes still passes.
    if (payload.size() > kMaxPayloadBytes)
        throw std::length_error("instance message too large");
    QByteArray frame(kHeaderBytes, '\0');
    qToBigEndian<quint32>(quint32(payload.size()), frame.data());
    return frame + payload;
}

qsizetype frameLength(QByteArrayView received)
{
    if (received.size() < kHeaderBytes)
        return 0;
    const quint32 payload = qFromBigEndian<quint32>(received.data());
    // Compared unsigned, so a header of four 0xFF bytes counts as huge, not as negative.
    if (payload > quint32(kMaxPayloadBytes))
        return -1;
    // The answer does not depend on how much of the payload has arrived: header bytes 00 00 01 2C
    // announce 300 bytes and give 304, even when only the header is there.
    return kHeaderBytes + qsizetype(payload);
}

std::optional<InstanceMessage> decode(QByteArrayView frame)
{
    if (frameLength(frame) != frame.size())
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(frame.sliced(kHeaderBytes).toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue version = object.value(kVersionKey);
    const QJsonValue type = object.value(kTypeKey);
    const QJsonValue body = object.value(kBodyKey);
    // JSON numbers are read as doubles, so a version of 1 or 1.0 matches while 1.5 or the string
    // "1" does not. Other keys are ignored, and an empty body object is accepted.
    if (!version.isDouble() || version.toDouble() != kVersion || !type.isString() ||
        type.toString().isEmpty() || !body.isObject())
        return std::nullopt;
    return InstanceMessage{.type = type.toString(), .body = body.toObject()};
}

std::optional<InstanceMessage> exchange(const QString& socketPath, const InstanceMessage& request,
                                        std::chrono::milliseconds timeout)
{
    const std::optional<QByteArray> reply =
        exchangeOnLocalSocket(socketPath, encode(request), kHeaderBytes + kMaxPayloadBytes, timeout);
    // A failed exchange and an undecodable reply both end as nullopt, so the caller cannot tell
    // them apart.
    if (!reply)
        return std::nullopt;
    return decode(*reply);
}

} // namespace tessary::InstanceFrame
