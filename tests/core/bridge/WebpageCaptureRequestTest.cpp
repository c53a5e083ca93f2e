/*
 * Checks the webpage capture request from creation through validation to JSON, and the structural
 * PNG check of ChromeBridge. Requests come either from make, which normalises its input, or from
 * direct initialisation, which doesn't and so lets validate see bad values. The PNG cases start
 * from small encoded images and alter their bytes, which tests huge dimensions without allocating
 * such images. In both groups a refusal is a ChromeBridgeError whose message is compared as well.
 */
#include "core/bridge/WebpageCaptureRequest.h"
#include "core/bridge/ChromeBridge.h"
#include "core/bridge/ChromeBridgeError.h"
#include "core/image/ImageCodec.h"
#include "support/QtPrinting.h"

#include <QImage>
#include <QJsonDocument>
#include <cmath>
#include <gtest/gtest.h>

using namespace tessary;

namespace {

const QString kID = QStringLiteral("5D3C0B0E-1111-4222-8333-944455556666");
const Timestamp kWhen = Timestamp::fromUnixSeconds(1715000000);

// Turns the exception of validate into a bool for the table below. The message is checked here, so
// each refusal has to carry the same text whichever field was wrong.
bool accepted(const WebpageCaptureRequest& request)
{
    try {
        request.validate();
        return true;
    } catch (const ChromeBridgeError& error) {
        EXPECT_EQ(error.message(),
                  "The webpage title or URL is invalid. Open a normal HTTP or HTTPS webpage and try again.");
        return false;
    }
}

QByteArray png(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    return ImageCodec::encodePNG(image);
}

} // namespace

TEST(WebpageCaptureRequest, TitleIsNormalisedWhenMade)
{
    // A title of nothing but white space is replaced, while one with visible text keeps its outer
    // spaces.
    EXPECT_EQ(WebpageCaptureRequest::make(kID, " \n ", "https://a.example", kWhen).title, "Webpage capture");
    EXPECT_EQ(WebpageCaptureRequest::make(kID, "  Docs  ", "https://a.example", kWhen).title, "  Docs  ");
    QString flags;
    for (int i = 0; i < 600; ++i)
        flags += QStringLiteral("🇸🇪"); // one character, four code units
    // The title is cut to 500 characters as a reader sees them, here 2,000 of 2,400 code units.
    // Counting code units would leave 125 flags, and counting code points 250.
    EXPECT_EQ(WebpageCaptureRequest::make(kID, flags, "https://a.example", kWhen).title, flags.left(500 * 4));
    // A lower-case id is stored in upper case, so ids that differ only in case compare equal.
    EXPECT_EQ(WebpageCaptureRequest::make(kID.toLower(), "x", "https://a.example", kWhen).id, kID);
}

TEST(WebpageCaptureRequest, AcceptsOnlyWebAddressesWithAHost)
{
    struct Case {
        QString url;
        bool ok;
    };
    // The prefix of the two long addresses has 20 characters, so they come to 16,384 and 16,385:
    // the limit is inclusive. The scheme is matched without regard to case.
    const Case cases[] = {
        {"https://example.com/a?b=c#d", true},
        {"HTTP://EXAMPLE.COM", true},
        {"http://127.0.0.1:8080/", true},
        {"ftp://example.com", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"example.com/page", false},
        {"https://", false},
        {"", false},
        {"https://example.com/" + QString(16'384 - 20, 'a'), true},
        {"https://example.com/" + QString(16'384 - 19, 'a'), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(accepted(WebpageCaptureRequest{kID, "Page", c.url, kWhen}), c.ok)
            << c.url.left(60).toStdString();

    // Validation refuses a title of 501 characters rather than cutting it as make does.
    EXPECT_TRUE(accepted(WebpageCaptureRequest{kID, QString(500, 't'), "https://a.example", kWhen}));
    EXPECT_FALSE(accepted(WebpageCaptureRequest{kID, QString(501, 't'), "https://a.example", kWhen}));
    // A time that isn't finite is refused; JSON could not carry it as a number.
    EXPECT_FALSE(accepted(WebpageCaptureRequest{kID, "Page", "https://a.example", Timestamp{NAN}}));
    EXPECT_FALSE(accepted(WebpageCaptureRequest{kID, "Page", "https://a.example", Timestamp{INFINITY}}));
}

TEST(WebpageCaptureRequest, JsonUsesUpperCaseIdsAndThe2001Epoch)
{
    const WebpageCaptureRequest request{kID, "Docs", "https://a.example/x",
                                        Timestamp::fromReferenceSeconds(12.5)};
    const QJsonObject json = request.toJson();
    // createdAt holds the reference seconds unchanged, not Unix seconds.
    EXPECT_EQ(json.value("createdAt").toDouble(), 12.5);
    EXPECT_EQ(WebpageCaptureRequest::fromJson(json), request);

    // Decoding is lenient in two ways: it raises the id to upper case and ignores keys it doesn't
    // know.
    QJsonObject lower = json;
    lower["id"] = kID.toLower();
    lower["extra"] = true;
    EXPECT_EQ(WebpageCaptureRequest::fromJson(lower), request);
    for (const char* key : {"id", "title", "url", "createdAt"}) {
        // A fresh copy for each key, so exactly one is missing at a time.
        QJsonObject missing = json;
        missing.remove(key);
        EXPECT_FALSE(WebpageCaptureRequest::fromJson(missing).has_value()) << key;
    }
    QJsonObject wrongType = json;
    wrongType["createdAt"] = "yesterday";
    EXPECT_FALSE(WebpageCaptureRequest::fromJson(wrongType).has_value());
}

TEST(ChromeBridge, ValidatePNGReadsTheStructureOnly)
{
    EXPECT_EQ(ChromeBridge::validatePNG(png(30, 20)), QSize(30, 20));

    // Bytes 16 to 23 of a PNG hold the width and height, after the 8-byte signature and the length
    // and type of the first chunk. The chunk's checksum and the pixels are left as they were, so
    // the sizes accepted below also show that neither is compared with the new size.
    const auto withSize = [](quint32 width, quint32 height) {
        QByteArray bytes = png(2, 2);
        // Each number is padded to eight hex digits, which are four big-endian bytes: 10,000
        // becomes 00 00 27 10.
        const QByteArray size = QByteArray::fromHex(QByteArray::number(width, 16).rightJustified(8, '0') +
                                                    QByteArray::number(height, 16).rightJustified(8, '0'));
        bytes.replace(16, 8, size);
        return bytes;
    };
    // Signature and IHDR (8 + 25 bytes), then straight to IEND (the last 12 bytes).
    const auto withoutImageData = [] {
        const QByteArray bytes = png(30, 20);
        return bytes.first(33) + bytes.last(12);
    };
    struct Case {
        const char* name;
        QByteArray data;
        bool ok;
    };
    // Both large accepted sizes come to exactly 100,000,000 pixels. 50,001 by 1 breaks only the
    // edge limit, and 50,000 by 2,001 only the pixel limit, with 100,050,000. The truncated image
    // loses just its closing IEND chunk, and the 64 MiB case is a valid small image whose padding
    // takes it over the byte limit.
    const Case cases[] = {
        {"largest square edge", withSize(10'000, 10'000), true},
        {"largest edge", withSize(50'000, 2'000), true},
        {"edge over the limit", withSize(50'001, 1), false},
        {"too many pixels", withSize(50'000, 2'001), false},
        {"zero width", withSize(0, 10), false},
        {"truncated", png(30, 20).chopped(12), false},
        {"no image data", withoutImageData(), false},
        {"no signature", png(30, 20).mid(1), false},
        {"not a png", QByteArray("GIF89a........................"), false},
        {"empty", QByteArray(), false},
        {"over 64 MiB", png(2, 2) + QByteArray(64 * 1024 * 1024, '\0'), false},
    };
    for (const Case& c : cases) {
        bool ok = true;
        try {
            ChromeBridge::validatePNG(c.data);
        } catch (const ChromeBridgeError& error) {
            ok = false;
            EXPECT_EQ(error.message(),
                      "Chrome returned an invalid or oversized PNG. The limit is 100 million pixels and "
                      "50,000 pixels per edge.");
        }
        EXPECT_EQ(ok, c.ok) << c.name;
    }
}
