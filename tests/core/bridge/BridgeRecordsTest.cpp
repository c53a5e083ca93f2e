/*
 * Fixes the JSON form of the records exchanged over the bridge, both as written by toJson and as
 * accepted by fromJson. Complete and sparse records go through text and back, and then their
 * objects are altered key by key to show which keys may be missing and that one wrong value
 * rejects the whole record. Other tests pin the exact spelling of ids, dates and binary data,
 * since a different encoder may sit at the far end. Numbers that JSON cannot express must fail
 * while writing, before anything is sent.
 */
#include "core/bridge/BridgeJson.h"
#include "core/bridge/ChromeRecordingReply.h"
#include "core/bridge/ChromeRecordingRequest.h"
#include "core/bridge/ProtectedWebpagePayload.h"
#include "core/bridge/ProtectedWebpagePreparation.h"
#include "core/bridge/ProtectedWebpageReady.h"
#include "core/bridge/WebpageCaptureReceipt.h"
#include "core/common/JsonFields.h"
#include "support/QtPrinting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace tessary::bridge_records_test {

namespace {

// Parsed from lower-case text on purpose: the written form is expected in upper case, so the
// change must come from the encoder.
const QUuid kCaptureID = QUuid::fromString(QStringLiteral("5d3c0b0e-1111-4222-8333-944455556666"));
const QUuid kSessionID = QUuid::fromString(QStringLiteral("0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3"));
// A quarter of a second is exact in binary, so the date can be compared for equality after a trip
// through decimal text.
const Timestamp kWhen = Timestamp::fromReferenceSeconds(737'000'000.25);

WebpageCaptureRequest page()
{
    return WebpageCaptureRequest{"5D3C0B0E-1111-4222-8333-944455556666", "Docs", "https://a.example/x?y=1",
                                 kWhen};
}

// Every optional field is set. checkEveryKey visits only keys that toJson writes, so a field left
// unset here would go untested.
ChromeRecordingRequest fullCommand()
{
    return ChromeRecordingRequest{
        .id = kCaptureID,
        .sessionID = kSessionID,
        .command = "start",
        .webpage = page(),
        .createdAt = kWhen,
        .region = ChromeRecordingRegion{.x = -10.5, .y = 20, .width = 640, .height = 360.25},
        .automaticVideo = true,
        .reason = "user"};
}

// Through the text form both sides exchange.
template <class Record> std::optional<Record> roundTrip(const Record& record)
{
    // Returns an optional, so a record that fails to decode shows up as unequal to the original
    // instead of being dereferenced.
    return decodeJsonText<Record>(BridgeJson::text(record.toJson()));
}

template <class Record> std::optional<Record> decodeObject(const QJsonObject& object)
{
    return Record::fromJson(object);
}

// For every key of a record's complete JSON object: left out or null, only an optional key decodes (to the
// record without that field); a value of the wrong type fails the record whichever key it is.
template <class Record>
void checkEveryKey(const Record& complete, const QStringList& optionalKeys, const QJsonValue& wrongType)
{
    // The keys come from the record's own output, so a newly added field is covered as soon as the
    // complete record sets it. Keys inside nested objects are not visited, which is why pages and
    // regions get calls of their own.
    const QJsonObject object = complete.toJson();
    for (const QString& key : object.keys()) {
        const bool optional = optionalKeys.contains(key);
        QJsonObject missing = object;
        missing.remove(key);
        QJsonObject null = object;
        // Null must behave exactly like a missing key. For reason both decode to a record without
        // a reason; for command both fail.
        null.insert(key, QJsonValue::Null);
        QJsonObject wrong = object;
        // The caller picks a type that no key of the record accepts. A region holds only numbers,
        // so a string serves there, while records with text fields need an array or object.
        wrong.insert(key, wrongType);
        const std::optional<Record> withoutKey = decodeObject<Record>(missing);
        EXPECT_EQ(withoutKey.has_value(), optional) << key.toStdString();
        EXPECT_EQ(decodeObject<Record>(null), withoutKey) << key.toStdString();
        EXPECT_FALSE(decodeObject<Record>(wrong).has_value()) << key.toStdString();
        // A required key leaves withoutKey empty, and reading through it would then be undefined
        // behaviour.
        if (optional && withoutKey) {
            // Guards against a decoder that accepts the missing key but fills in the old value or
            // ignores the field; the second check shows that absence also survives writing again.
            EXPECT_NE(*withoutKey, complete) << key.toStdString();
            EXPECT_FALSE(withoutKey->toJson().contains(key)) << key.toStdString();
        }
    }
}

} // namespace

TEST(BridgeRecords, EveryRecordRoundTripsThroughItsText)
{
    const ChromeRecordingRequest command = fullCommand();
    EXPECT_EQ(roundTrip(command), command);
    // The optional fields stay unset here, so absence has to survive the trip as well as presence.
    const ChromeRecordingRequest bare{
        .id = kCaptureID, .sessionID = kSessionID, .command = "stop", .createdAt = kWhen};
    EXPECT_EQ(roundTrip(bare), bare);

    // The elapsed value is above 2,147,483,647, the largest signed 32-bit number, so a narrower
    // type on either path would change it.
    const ChromeRecordingReply reply{.ok = false,
                                     .phase = "recording",
                                     .elapsed = 4'000'000'000,
                                     .screenshotID = kCaptureID,
                                     .error = "No",
                                     .warning = "Careful"};
    EXPECT_EQ(roundTrip(reply), reply);
    const ChromeRecordingReply quiet{.ok = true, .phase = "idle", .elapsed = 0};
    EXPECT_EQ(roundTrip(quiet), quiet);

    const WebpageCaptureReceipt saved{.ok = true, .screenshotID = kCaptureID};
    EXPECT_EQ(roundTrip(saved), saved);
    const WebpageCaptureReceipt failed{.ok = false, .error = "Disk full."};
    EXPECT_EQ(roundTrip(failed), failed);

    const ProtectedWebpagePreparation preparation{.id = kCaptureID, .createdAt = kWhen};
    EXPECT_EQ(roundTrip(preparation), preparation);

    QByteArray key(32, '\0');
    // Fills the key with 0xE0 to 0xFF. None of these bytes is ASCII, so a key treated as plain
    // text instead of base64 would not come back intact.
    for (int i = 0; i < 32; ++i)
        key[i] = char(0xE0 + i);
    const ProtectedWebpageReady ready{.ok = true, .publicKey = key};
    EXPECT_EQ(roundTrip(ready), ready);
    const ProtectedWebpageReady refused{.ok = false, .error = "Locked."};
    EXPECT_EQ(roundTrip(refused), refused);

    // Every byte value, and lengths that need two, one and no padding characters.
    for (const qsizetype size : {qsizetype(256), qsizetype(257), qsizetype(258), qsizetype(0)}) {
        // 256 leaves one byte after groups of three and so needs two padding characters, 257 needs
        // one and 258 none. Size 0 shows that an empty image is still a present value and not a
        // missing key.
        QByteArray image(size, '\0');
        for (qsizetype i = 0; i < size; ++i)
            image[i] = char(i);
        const ProtectedWebpagePayload payload{.request = page(), .image = image};
        EXPECT_EQ(roundTrip(payload), payload) << size;
    }
}

TEST(BridgeRecords, WrittenFormUsesUpperCaseIdsReferenceDatesAndPaddedBase64)
{
    const QByteArray text = BridgeJson::text(fullCommand().toJson());
    EXPECT_TRUE(text.contains("\"id\":\"5D3C0B0E-1111-4222-8333-944455556666\"")) << text.toStdString();
    EXPECT_TRUE(text.contains("\"sessionID\":\"0A1B2C3D-4E5F-4A6B-9C7D-8E9FA0B1C2D3\""))
        << text.toStdString();
    EXPECT_TRUE(text.contains("\"createdAt\":737000000.25")) << text.toStdString();
    // The compact form is expected. None of the sample values contains a space or line break, so
    // one found here could only come from formatting.
    EXPECT_FALSE(text.contains('\n'));
    EXPECT_FALSE(text.contains(' '));

    const QJsonObject ready =
        ProtectedWebpageReady{.ok = true, .publicKey = QByteArray("\x01\x02", 2)}.toJson();
    // The bits of 01 02 split into 0, 16 and 8, which are A, Q and I, and one padding character
    // fills the group of four.
    EXPECT_EQ(ready.value("publicKey").toString(), "AQI=");
    // Absent fields are left out, never written as null.
    EXPECT_EQ(ProtectedWebpageReady{.ok = false}.toJson(), (QJsonObject{{"ok", false}}));
    EXPECT_EQ(WebpageCaptureReceipt{.ok = true}.toJson(), (QJsonObject{{"ok", true}}));
}

TEST(BridgeRecords, EachKeyIsRequiredOrOptionalAsDeclared)
{
    // The list names the keys that may be missing; every other key of the record is required. A
    // key moved from one kind to the other changes what the far side may send, and fails here.
    checkEveryKey(fullCommand(), {"webpage", "region", "automaticVideo", "reason"}, QJsonArray{});
    checkEveryKey(ChromeRecordingReply{.ok = true,
                                       .phase = "recording",
                                       .elapsed = 3,
                                       .screenshotID = kCaptureID,
                                       .error = "e",
                                       .warning = "w"},
                  {"screenshotID", "error", "warning"}, QJsonArray{});
    checkEveryKey(WebpageCaptureReceipt{.ok = true, .screenshotID = kCaptureID, .error = "e"},
                  {"screenshotID", "error"}, QJsonObject{});
    checkEveryKey(ProtectedWebpagePreparation{.id = kCaptureID, .createdAt = kWhen}, {}, QJsonArray{});
    checkEveryKey(ProtectedWebpageReady{.ok = true, .publicKey = QByteArray(32, 'k'), .error = "e"},
                  {"publicKey", "error"}, QJsonArray{});
    checkEveryKey(ProtectedWebpagePayload{.request = page(), .image = "png"}, {}, QJsonArray{});
    checkEveryKey(ChromeRecordingRegion{.x = 1, .y = 2, .width = 3, .height = 4}, {}, QJsonValue("1"));
    checkEveryKey(page(), {}, QJsonArray{});
}

TEST(BridgeRecords, ValuesOfTheWrongFormFailTheWholeRecord)
{
    // Puts one value into an otherwise valid receipt, so its form alone decides the result.
    const auto receipt = [](const QJsonValue& screenshotID) {
        return WebpageCaptureReceipt::fromJson(QJsonObject{{"ok", true}, {"screenshotID", screenshotID}});
    };
    // Reading accepts lower-case ids although writing produces upper case. Braces are refused even
    // though QUuid::fromString takes them, so parsing with that call alone would be too lenient.
    EXPECT_TRUE(receipt("5d3c0b0e-1111-4222-8333-944455556666").has_value());
    EXPECT_FALSE(receipt("{5D3C0B0E-1111-4222-8333-944455556666}").has_value());
    EXPECT_FALSE(receipt("5D3C0B0E111142228333944455556666").has_value());
    EXPECT_FALSE(receipt("not an id").has_value());

    const auto ready = [](const QJsonValue& key) {
        return ProtectedWebpageReady::fromJson(QJsonObject{{"ok", true}, {"publicKey", key}});
    };
    // Two bytes decode, although the keys elsewhere have 32, so fromJson does not judge the length
    // of a key.
    EXPECT_EQ(ready("AQI=")->publicKey, QByteArray("\x01\x02", 2));
    EXPECT_FALSE(ready("AQI").has_value());    // padding left out
    EXPECT_FALSE(ready("AQ=I").has_value());   // padding inside
    EXPECT_FALSE(ready("AQ\nI=").has_value()); // a line break
    // In the standard alphabet the same bytes are written +/8=. A lenient base64 decoder may skip
    // characters it does not know and return a shorter key, so bad input has to fail outright.
    EXPECT_FALSE(ready("-_8=").has_value());   // the URL alphabet
    EXPECT_FALSE(ready(QJsonArray{1, 2}).has_value());

    const auto reply = [](const QJsonValue& elapsed) {
        return ChromeRecordingReply::fromJson(
            QJsonObject{{"ok", true}, {"phase", "idle"}, {"elapsed", elapsed}});
    };
    // A number must be whole: 12.5 is refused rather than rounded. Neither the text 12 nor true is
    // converted to a number.
    EXPECT_EQ(reply(12)->elapsed, 12);
    EXPECT_FALSE(reply(12.5).has_value());
    EXPECT_FALSE(reply("12").has_value());
    EXPECT_FALSE(reply(true).has_value());

    // A nested record that fails fails its container.
    QJsonObject command = fullCommand().toJson();
    // A JSON value is copied out of its parent, so the altered page has to be inserted again to
    // take effect.
    QJsonObject webpage = command.value("webpage").toObject();
    webpage.remove("url");
    command.insert("webpage", webpage);
    // The webpage key is optional, but that covers only its absence. A page that is present and
    // broken must not be quietly dropped, or a damaged command would look like one sent without a
    // page.
    EXPECT_FALSE(ChromeRecordingRequest::fromJson(command).has_value());
    EXPECT_FALSE(ChromeRecordingRequest::fromJson(QJsonValue("start")).has_value());
    // The text is valid JSON and holds a valid receipt, but its top level is an array, and records
    // must be objects.
    EXPECT_FALSE(decodeJsonText<WebpageCaptureReceipt>("[{\"ok\":true}]").has_value());
}

TEST(BridgeRecords, ForeignTextDecodes)
{
    // Keys in another order, keys this side does not know, nulls, escaped slashes, lower-case ids and a
    // whole number for a date, as another encoder writes them.
    const QByteArray text =
        R"({"reason":null,"createdAt":737000000,"future":{"a":[1,2]},"region":{"height":360,"width":640,)"
        R"("y":0,"x":1440.5},"webpage":{"url":"https:\/\/a.example\/x","createdAt":737000000,"title":"A\/B",)"
        R"("id":"5d3c0b0e-1111-4222-8333-944455556666"},"automaticVideo":null,"command":"start",)"
        R"("sessionID":"0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3","id":"5D3C0B0E-1111-4222-8333-944455556666"})";
    // Decoding must find keys by name, skip the unknown object under future and turn each escaped
    // slash into a plain one, so A\/B becomes A/B.
    const std::optional<ChromeRecordingRequest> command = decodeJsonText<ChromeRecordingRequest>(text);
    ASSERT_TRUE(command.has_value());
    const Timestamp when = Timestamp::fromReferenceSeconds(737'000'000);
    const ChromeRecordingRequest expected{
        .id = kCaptureID,
        .sessionID = kSessionID,
        .command = "start",
        .webpage =
            WebpageCaptureRequest{"5D3C0B0E-1111-4222-8333-944455556666", "A/B", "https://a.example/x", when},
        .createdAt = when,
        .region = ChromeRecordingRegion{.x = 1440.5, .y = 0, .width = 640, .height = 360},
        .automaticVideo = std::nullopt,
        .reason = std::nullopt};
    EXPECT_EQ(*command, expected);

    const std::optional<WebpageCaptureReceipt> receipt =
        decodeJsonText<WebpageCaptureReceipt>(R"({"error":null,"ok":false,"extra":1})");
    // The null error and the unknown extra key leave a receipt equal to one that never had them,
    // while the missing ok below still fails the record.
    EXPECT_EQ(receipt, (WebpageCaptureReceipt{.ok = false}));
    EXPECT_FALSE(decodeJsonText<WebpageCaptureReceipt>(R"({"error":"x"})").has_value());
}

TEST(BridgeRecords, ANumberThatIsNotFiniteIsNeverEncoded)
{
    // JSON has no notation for these values. Qt would write them as null, which a reader here
    // treats as a missing key, so toJson throws while the cause is still known.
    const double values[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    for (const double value : values) {
        const ChromeRecordingRegion region{.x = 0, .y = 0, .width = value, .height = 10};
        EXPECT_THROW((void)region.toJson(), BridgeJson::EncodingError);
        ChromeRecordingRequest command = fullCommand();
        // The bad number sits one level down, so the error has to travel out through the
        // container's toJson rather than leave a command without its region.
        command.region->y = value;
        EXPECT_THROW((void)command.toJson(), BridgeJson::EncodingError);
        const ProtectedWebpagePreparation preparation{.id = kCaptureID, .createdAt = Timestamp{value}};
        EXPECT_THROW((void)preparation.toJson(), BridgeJson::EncodingError);
        ProtectedWebpagePayload payload{.request = page(), .image = "png"};
        // Dates are plain numbers in the written form and need the same guard, also inside a
        // nested page.
        payload.request.createdAt = Timestamp{value};
        EXPECT_THROW((void)payload.toJson(), BridgeJson::EncodingError);
    }
}

} // namespace tessary::bridge_records_test
