/*
 * Pins the limits that bridge requests, regions, preparations and screenshots must meet, and the
 * exact message a user gets when one is broken. Small builders make a valid value around the fixed
 * time kNow, a table row spoils one thing in it, and outcome() turns the thrown ChromeBridgeError
 * into text to compare with the row. An empty expected text therefore means that the check must
 * pass. The last two tests cover the conversion of a region to display coordinates and the bytes
 * that tie a protected capture to its id.
 */
#include "core/bridge/ChromeBridge.h"
#include "core/bridge/ChromeBridgeError.h"
#include "core/bridge/ChromeRecordingRequest.h"
#include "core/bridge/ProtectedWebpagePreparation.h"
#include "core/image/ImageCodec.h"
#include "support/QtPrinting.h"

#include <QImage>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace tessary::bridge_checks_test {

namespace {

const QString kPageID = QStringLiteral("5D3C0B0E-1111-4222-8333-944455556666");
// The checks take the current time as an argument, so ages are measured from this fixed moment and
// boundary rows do not depend on how fast the test runs.
const Timestamp kNow = Timestamp::fromUnixSeconds(1'800'000'000);

const QString kWebpage =
    QStringLiteral("The webpage title or URL is invalid. Open a normal HTTP or HTTPS webpage and try again.");
const QString kRegion = QStringLiteral("The selected video has invalid screen dimensions. Select it again.");
const QString kCommand =
    QStringLiteral("This recording command expired or is invalid. Reopen the extension and try again.");
const QString kNoWebpage = QStringLiteral("Missing recording source webpage.");
const QString kNoVideo = QStringLiteral("Select a video before starting automatic recording.");
const QString kExpired = QStringLiteral("Protected capture expired. Capture the page again.");
const QString kPNG = QStringLiteral("Chrome returned an invalid or oversized PNG. The limit is 100 million "
                                    "pixels and 50,000 pixels per edge.");
const QString kScreen = QStringLiteral(
    "Choose the screen containing the entire selected video. Keep the video on one screen and try again.");

// Valid by default, so a row that passes another title or address is refused for that value alone.
WebpageCaptureRequest page(const QString& title = QStringLiteral("Docs"),
                           const QString& url = QStringLiteral("https://a.example/x"))
{
    return WebpageCaptureRequest{kPageID, title, url, kNow};
}

ChromeRecordingRegion region(double x, double y, double width, double height)
{
    return ChromeRecordingRegion{.x = x, .y = y, .width = width, .height = height};
}

// Carries a valid page and region whatever the word is, which leaves the word and the age as the
// only possible causes of a refusal. A negative offset makes the command old and a positive one
// places it in the future.
ChromeRecordingRequest command(const QString& word, double secondsFromNow = 0)
{
    return ChromeRecordingRequest{.id = QUuid::createUuid(),
                                  .sessionID = QUuid::createUuid(),
                                  .command = word,
                                  .webpage = page(),
                                  .createdAt = kNow + secondsFromNow,
                                  .region = region(0, 0, 640, 360)};
}

ChromeRecordingRequest starting(std::optional<WebpageCaptureRequest> webpage,
                                std::optional<ChromeRecordingRegion> area, std::optional<bool> automaticVideo)
{
    // The base command already holds a page and a region, so all three optional fields are
    // overwritten, including with nullopt, to let a row control exactly which are present.
    ChromeRecordingRequest request = command(QStringLiteral("start"));
    request.webpage = std::move(webpage);
    request.region = area;
    request.automaticVideo = automaticVideo;
    return request;
}

ProtectedWebpagePreparation preparation(double secondsFromNow)
{
    return ProtectedWebpagePreparation{.id = QUuid::createUuid(), .createdAt = kNow + secondsFromNow};
}

// A real PNG of 2 by 2 pixels whose header claims another size: the check reads the header alone.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(Qt::white);
    // Encoding a real image first gives a valid signature and chunk layout, so only the claimed
    // size differs from an ordinary PNG.
    QByteArray bytes = ImageCodec::encodePNG(image);
    // Both numbers become four big-endian bytes. 50,000 is c350 in hex and is padded to 0000c350;
    // without the padding the height would not start at its own offset.
    const QByteArray size = QByteArray::fromHex(QByteArray::number(width, 16).rightJustified(8, '0') +
                                                QByteArray::number(height, 16).rightJustified(8, '0'));
    // A PNG starts with an 8-byte signature, then 4 bytes of chunk length and 4 of chunk type, so
    // the width begins at byte 16 and the height at byte 20. The chunk's checksum is not updated,
    // so these bytes suit a check that reads the header but not a full decode.
    bytes.replace(16, 8, size);
    return bytes;
}

// The start of a JPEG file: its marker and JFIF header.
QByteArray jpeg()
{
    // The zeros bring it to 84 bytes, past the 24 at which a PNG's size fields end, so the file is
    // not refused merely for being short.
    return QByteArray::fromHex("FFD8FFE000104A46494600010100000100010000") + QByteArray(64, '\0');
}

QString repeated(const QString& piece, int times)
{
    QString text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// The message a check gives, or an empty text when it passes.
QString outcome(const std::function<void()>& check)
{
    // Only ChromeBridgeError is turned into text. Another kind of exception leaves this function
    // and fails the test instead of passing for an expected message.
    try {
        check();
    } catch (const ChromeBridgeError& error) {
        return error.message();
    }
    return {};
}

} // namespace

TEST(BridgeChecks, EdgeCasesGiveTheirMessageOrPass)
{
    // This prefix is 20 bytes long. The address rows subtract its size from their target, so
    // 16,384 bytes means the prefix and 16,364 letters.
    const QString host = QStringLiteral("https://example.com/");
    // Comparisons with NaN are false, so a range check written as "below the minimum or above the
    // maximum" would let it through. The rows that use it guard against that form.
    const double nan = std::nan("");
    struct Case {
        const char* name;
        std::function<void()> check;
        QString message;
    };
    // Boundary rows come in pairs, with the last accepted value beside the first refused one. A
    // flag is one perceived character made of four UTF-16 units, so 500 flags pass with 2,000
    // units, and a limit that counted units would refuse them. In the same way, é adds one unit
    // but two UTF-8 bytes, which turns 16,384 units into 16,385 bytes and over the address limit.
    const Case cases[] = {
        // Titles, counted in user-perceived characters.
        {"empty title", [] { page(QString()).validate(); }, {}},
        {"500 flags", [] { page(repeated(QStringLiteral("🇸🇪"), 500)).validate(); }, {}},
        {"501 flags", [] { page(repeated(QStringLiteral("🇸🇪"), 501)).validate(); }, kWebpage},
        {"600 characters made into a request",
         [] {
             // Built directly, a title this long would be refused, as 501 flags are. It passes
             // here because make() brings the title within the limit before validate() sees it.
             WebpageCaptureRequest::make(kPageID, QString(600, u'a'), "https://a.example", kNow).validate();
         },
         {}},
        // Addresses.
        {"16,384 bytes", [&] { page("t", host + QString(16'384 - host.size(), u'a')).validate(); }, {}},
        {"16,385 bytes", [&] { page("t", host + QString(16'385 - host.size(), u'a')).validate(); }, kWebpage},
        {"16,385 bytes by a two-byte letter",
         [&] { page("t", host + QString(16'383 - host.size(), u'a') + QChar(0xE9)).validate(); }, kWebpage},
        {"scheme in capitals", [] { page("t", "HTTPS://EXAMPLE.COM/A").validate(); }, {}},
        {"plain http with a port", [] { page("t", "http://127.0.0.1:8080/").validate(); }, {}},
        {"ftp", [] { page("t", "ftp://example.com/file").validate(); }, kWebpage},
        {"about", [] { page("t", "about:blank").validate(); }, kWebpage},
        {"no host", [] { page("t", "https:///path").validate(); }, kWebpage},
        {"no scheme", [] { page("t", "example.com/page").validate(); }, kWebpage},
        {"date not finite",
         [] {
             // Built without page() because that helper always uses kNow.
             WebpageCaptureRequest{kPageID, "t", "https://a.example", Timestamp{NAN}}.validate();
         },
         kWebpage},
        // Commands.
        {"every known word",
         [] {
             // A throw for one word ends the loop, so the row passes only if all five words are
             // accepted. Words are matched with their case, as the row for Start shows.
             for (const char* word : {"start", "status", "heartbeat", "stop", "cancel"})
                 command(QString::fromLatin1(word)).validate(kNow);
         },
         {}},
        {"Start in capitals", [] { command("Start").validate(kNow); }, kCommand},
        {"empty command", [] { command("").validate(kNow); }, kCommand},
        {"59 s ahead", [] { command("start", 59).validate(kNow); }, {}},
        {"60 s ahead", [] { command("start", 60).validate(kNow); }, kCommand},
        {"59.9 s old", [] { command("stop", -59.9).validate(kNow); }, {}},
        {"60 s old", [] { command("stop", -60).validate(kNow); }, kCommand},
        {"date not finite", [&] { command("stop", nan).validate(kNow); }, kCommand},
        {"reason of 500",
         [] {
             // The reason is counted like a title limit, up to 500, but a refusal gives the
             // general command message rather than one of its own.
             ChromeRecordingRequest request = command("status");
             request.reason = QString(500, u'r');
             request.validate(kNow);
         },
         {}},
        {"reason of 501",
         [] {
             ChromeRecordingRequest request = command("status");
             request.reason = QString(501, u'r');
             request.validate(kNow);
         },
         kCommand},
        {"start: region and automatic",
         [] { starting(page(), region(0, 0, 640, 360), true).validate(kNow); },
         {}},
        {"start: automatic, no region", [] { starting(page(), std::nullopt, true).validate(kNow); },
         kNoVideo},
        {"start: neither", [] { starting(page(), std::nullopt, std::nullopt).validate(kNow); }, {}},
        {"start: automatic false", [] { starting(page(), std::nullopt, false).validate(kNow); }, {}},
        {"start: no webpage", [] { starting(std::nullopt, std::nullopt, std::nullopt).validate(kNow); },
         kNoWebpage},
        {"start: webpage not http",
         [] { starting(page("t", "file:///etc"), std::nullopt, std::nullopt).validate(kNow); }, kWebpage},
        {"start: bad region wins over automatic",
         [] { starting(page(), region(0, 0, 1, 360), true).validate(kNow); }, kRegion},
        {"stop without webpage",
         [] {
             // A page is demanded for start only; the same missing page there gives kNoWebpage.
             ChromeRecordingRequest request = command("stop");
             request.webpage.reset();
             request.validate(kNow);
         },
         {}},
        {"stop: page and region are not looked at",
         [] {
             // Each of these three values would be refused in a start command. A stop must still
             // get through, since it needs only its word, age and ids to end a recording.
             ChromeRecordingRequest request = command("stop");
             request.webpage.reset();
             request.region = region(std::nan(""), 0, 0, 0);
             request.automaticVideo = true;
             request.validate(kNow);
         },
         {}},
        // Regions.
        {"x at -100,000", [] { region(-100'000, 0, 640, 360).validate(); }, {}},
        {"y at 100,000", [] { region(0, 100'000, 640, 360).validate(); }, {}},
        {"x at 100,000.5", [] { region(100'000.5, 0, 640, 360).validate(); }, kRegion},
        {"y at -100,001", [] { region(0, -100'001, 640, 360).validate(); }, kRegion},
        {"2 by 32,768", [] { region(0, 0, 2, 32'768).validate(); }, {}},
        {"width 1.99", [] { region(0, 0, 1.99, 100).validate(); }, kRegion},
        {"height 32,768.5", [] { region(0, 0, 100, 32'768.5).validate(); }, kRegion},
        {"NaN x", [&] { region(nan, 0, 640, 360).validate(); }, kRegion},
        {"NaN y", [&] { region(0, nan, 640, 360).validate(); }, kRegion},
        {"NaN width", [&] { region(0, 0, nan, 360).validate(); }, kRegion},
        {"NaN height", [&] { region(0, 0, 640, nan).validate(); }, kRegion},
        {"infinite x", [] { region(INFINITY, 0, 640, 360).validate(); }, kRegion},
        // Preparations.
        {"119.9 s old", [] { preparation(-119.9).validate(kNow); }, {}},
        {"119.9 s ahead", [] { preparation(119.9).validate(kNow); }, {}},
        {"120 s old", [] { preparation(-120).validate(kNow); }, kExpired},
        {"120 s ahead", [] { preparation(120).validate(kNow); }, kExpired},
        {"preparation date not finite", [&] { preparation(nan).validate(kNow); }, kExpired},
        // Screenshots.
        {"50,000 by 2,000", [] { ChromeBridge::validatePNG(pngClaiming(50'000, 2'000)); }, {}},
        {"50,000 by 2,001", [] { ChromeBridge::validatePNG(pngClaiming(50'000, 2'001)); }, kPNG},
        {"10,001 by 10,000", [] { ChromeBridge::validatePNG(pngClaiming(10'001, 10'000)); }, kPNG},
        {"a JPEG", [] { ChromeBridge::validatePNG(jpeg()); }, kPNG},
        {"67,108,865 bytes",
         [] {
             // The header claims 2 by 2, well within the pixel limits, so only the byte count can
             // cause the refusal. The limit is 64 MiB, or 67,108,864 bytes, and this is one byte
             // more.
             QByteArray bytes = pngClaiming(2, 2);
             bytes.resize(67'108'865);
             ChromeBridge::validatePNG(bytes);
         },
         kPNG},
    };
    // EXPECT lets the loop continue after a mismatch, and the row's name is printed because the
    // checks themselves are anonymous functions.
    for (const Case& c : cases)
        EXPECT_EQ(outcome(c.check), c.message) << c.name;
}

TEST(BridgeChecks, SourceRectIsRelativeToTheDisplayThatHoldsAllOfTheRegion)
{
    // The display spans x from 1440 to 3360, and its origin is subtracted from the region's:
    // 1500.5 becomes 60.5. A region that fills the display exactly still counts as inside.
    const QRectF display(1440, 0, 1920, 1080);
    EXPECT_EQ(region(1440, 0, 1920, 1080).sourceRect(display), QRectF(0, 0, 1920, 1080));
    EXPECT_EQ(region(1500.5, 100, 640, 360).sourceRect(display), QRectF(60.5, 100, 640, 360));
    // A display left of and above the main one: y still grows downwards, nothing is flipped.
    EXPECT_EQ(region(-1900, -1000, 100, 50).sourceRect(QRectF(-1920, -1080, 1920, 1080)),
              QRectF(20, 80, 100, 50));

    // Partial overlap is not enough: at x 1441 the right edge is 3361, one past the display, and
    // the region is refused rather than clipped.
    const ChromeRecordingRegion outside[] = {
        region(1439, 0, 1920, 1080), // one point out on the left
        region(1441, 0, 1920, 1080), // and on the right
        region(1440, -1, 1920, 1080), region(1440, 1, 1920, 1080),
        region(0, 0, 640, 360), // on another display altogether
    };
    for (const ChromeRecordingRegion& area : outside)
        EXPECT_EQ(outcome([&] { (void)area.sourceRect(display); }), kScreen) << area.x << "," << area.y;
    // An invalid region is reported as such, wherever it lies.
    EXPECT_EQ(outcome([&] { (void)region(1500, 0, 1, 100).sourceRect(display); }), kRegion);
}

TEST(BridgeChecks, ProtectedContextBindsTheLabelToTheCaptureId)
{
    const QUuid id = QUuid::fromString(QStringLiteral("0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3"));
    const QByteArray label = ChromeBridge::protectedContext(id);
    // The label takes 37 bytes and the id 36 without braces. An exact size matters because both
    // sides must build identical bytes from the same id.
    ASSERT_EQ(label.size(), 73);
    EXPECT_TRUE(label.endsWith("0A1B2C3D-4E5F-4A6B-9C7D-8E9FA0B1C2D3"));
    const QByteArray prefix = label.first(37);
    // A byte above 0x7F is negative where char is signed and fails the first comparison; where
    // char is unsigned it fails the second.
    for (const char c : prefix)
        EXPECT_TRUE(c >= 0x20 && c < 0x7F) << int(c);
    // The last label byte must be a separator, so that the label cannot run into the first hex
    // digit of the id.
    EXPECT_FALSE(QChar::fromLatin1(prefix.back()).isLetterOrNumber());
    // Another id leaves the label unchanged and alters only what follows, so contexts of two
    // captures differ.
    EXPECT_EQ(ChromeBridge::protectedContext(QUuid::createUuid()).first(37), prefix);
    EXPECT_NE(ChromeBridge::protectedContext(QUuid::createUuid()), label);
}

} // namespace tessary::bridge_checks_test
