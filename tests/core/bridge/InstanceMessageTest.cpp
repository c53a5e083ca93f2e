/*
 * Builds frames of a four-byte big-endian length followed by a JSON payload, then checks how
 * InstanceFrame encodes, measures and decodes them. Round trips go through encode and decode,
 * while the refusal cases use frameOf to put a correct length before a payload that encode would
 * not produce. The length is tested apart from the content, because a receiver can ask for it as
 * soon as the header has arrived.
 */
#include "core/bridge/InstanceMessage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtEndian>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace tessary;

namespace {

// The length counts the payload without the header: the 37-byte ping object used below gets the
// header 00 00 00 25 and makes a 41-byte frame.
QByteArray frameOf(const QByteArray& payload)
{
    QByteArray header(InstanceFrame::kHeaderBytes, '\0');
    qToBigEndian<quint32>(quint32(payload.size()), header.data());
    return header + payload;
}

TEST(InstanceMessageTest, AMessageComesBackAsItWasSent)
{
    const InstanceMessage message{
        .type = QStringLiteral("capture-page"),
        .body = {{QStringLiteral("title"), QStringLiteral("Été – 東京")},
                 {QStringLiteral("sizes"), QJsonArray{1, 2.5, QJsonValue()}},
                 {QStringLiteral("nested"), QJsonObject{{QStringLiteral("ok"), true}}}},
    };
    const QByteArray frame = InstanceFrame::encode(message);

    // The first byte is what tells a frame from the activation line.
    EXPECT_EQ(frame.front(), '\0');
    EXPECT_EQ(InstanceFrame::frameLength(frame), frame.size());
    EXPECT_EQ(InstanceFrame::decode(frame), message);
    // The default body must be written as an empty object, since decode refuses a payload that has
    // no body key.
    EXPECT_EQ(InstanceFrame::decode(InstanceFrame::encode({.type = QStringLiteral("ping")})),
              InstanceMessage{.type = QStringLiteral("ping")});
}

TEST(InstanceMessageTest, TheLengthIsKnownOnceTheHeaderIsThereAndRefusedPastTheLimit)
{
    const QByteArray frame = InstanceFrame::encode({.type = QStringLiteral("ping")});
    // Zero means that the length isn't known yet, so a caller has to keep reading; three header
    // bytes are still too few.
    EXPECT_EQ(InstanceFrame::frameLength({}), 0);
    EXPECT_EQ(InstanceFrame::frameLength(frame.left(3)), 0);
    EXPECT_EQ(InstanceFrame::frameLength(frame.left(4)), frame.size());

    // The limit is inclusive and applies to the payload alone, so the largest accepted frame is
    // kHeaderBytes longer than kMaxPayloadBytes.
    QByteArray header(InstanceFrame::kHeaderBytes, '\0');
    qToBigEndian<quint32>(quint32(InstanceFrame::kMaxPayloadBytes), header.data());
    EXPECT_EQ(InstanceFrame::frameLength(header),
              InstanceFrame::kHeaderBytes + InstanceFrame::kMaxPayloadBytes);
    qToBigEndian<quint32>(quint32(InstanceFrame::kMaxPayloadBytes + 1), header.data());
    EXPECT_EQ(InstanceFrame::frameLength(header), -1);
    EXPECT_EQ(InstanceFrame::frameLength(QByteArray(4, '\xFF')), -1);
}

TEST(InstanceMessageTest, AMessagePastTheLimitIsNotEncoded)
{
    // The text value fills the limit by itself, so the keys, quotes and braces around it push the
    // payload over.
    const InstanceMessage large{
        .type = QStringLiteral("large"),
        .body = {{QStringLiteral("text"), QString(InstanceFrame::kMaxPayloadBytes, QLatin1Char('x'))}}};
    EXPECT_THROW(InstanceFrame::encode(large), std::length_error);
}

TEST(InstanceMessageTest, FramesThatAreNotOneMessageOfThisVersionAreRefused)
{
    const QByteArray good = R"({"version":1,"type":"ping","body":{}})";
    // If the unaltered frame were refused, the cases below would pass without proving anything
    // about their defects.
    ASSERT_TRUE(InstanceFrame::decode(frameOf(good)));
    const struct {
        const char* name;
        QByteArray frame;
    } cases[] = {
        {"truncated", frameOf(good).chopped(1)},
        {"trailing byte", frameOf(good) + 'x'},
        {"header only", frameOf(good).left(4)},
        {"not JSON", frameOf("{\"version\":1,")},
        {"an array", frameOf("[1]")},
        {"another version", frameOf(R"({"version":2,"type":"ping","body":{}})")},
        {"version as text", frameOf(R"({"version":"1","type":"ping","body":{}})")},
        {"no version", frameOf(R"({"type":"ping","body":{}})")},
        {"no type", frameOf(R"({"version":1,"body":{}})")},
        {"empty type", frameOf(R"({"version":1,"type":"","body":{}})")},
        {"type as number", frameOf(R"({"version":1,"type":3,"body":{}})")},
        {"no body", frameOf(R"({"version":1,"type":"ping"})")},
        {"body as array", frameOf(R"({"version":1,"type":"ping","body":[]})")},
        {"not UTF-8", frameOf("{\"version\":1,\"type\":\"\xFF\",\"body\":{}}")},
    };
    for (const auto& refused : cases)
        EXPECT_EQ(InstanceFrame::decode(refused.frame), std::nullopt) << refused.name;
}

} // namespace
