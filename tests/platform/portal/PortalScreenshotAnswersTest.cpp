/*
 * Gives the grabber a fake portal whose answer each test chooses, and checks the image or the
 * error code that follows. The fixture first saves a picture as large as the whole layout in a
 * temporary folder. A test then starts the fake portal on a private bus, with that file's URI or
 * some other answer, and grabs through a grabber on the same bus. Every grabber's connection has
 * the same name, so it must be dropped before the next one is made.
 */
#include "core/image/ImageCodec.h"
#include "platform/portal/PortalError.h"
#include "platform/portal/PortalScreenGrabber.h"
#include "support/FakeScreenshotPortal.h"
#include "support/TemporaryFolder.h"
#include "support/WaylandSession.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <gtest/gtest.h>

namespace tessary {
namespace {

using test::FakeScreenshotPortal;

QString uriOf(const QString& path)
{
    return QUrl::fromLocalFile(path).toString();
}

// The grabber against a stand-in portal on a bus of its own, for the answers the real one does not give.
class PortalScreenshotAnswersTest : public ::testing::Test {
protected:
    test::RestrictedBus bus;
    test::TemporaryFolder folder;
    // Initialized from folder, so it has to be declared after it.
    QString file = folder.file(QStringLiteral("shot.png"));

    void SetUp() override
    {
        ASSERT_FALSE(bus.address().isEmpty());
        writeScreen();
    }

    // A picture of the whole screen, as large as the desktop's layout, where the portal would leave it.
    void writeScreen()
    {
        // Only asks for the displays, which needs no portal: the fake one is started after this.
        PortalScreenGrabber layout = grabber();
        QRect bounds;
        // The union with the null rectangle is the first display itself. Displays of 1920 x 1080
        // at x 0 and 1600 x 1200 at x 1920 would give 3520 x 1200.
        for (const ScreenDisplay& display : layout.displays())
            bounds |= display.geometry;
        QImage image(bounds.size(), QImage::Format_RGB32);
        image.fill(QColor(0x10, 0x80, 0xf0));
        ASSERT_TRUE(image.save(file, "PNG"));
        // Frees the name; while it is taken, connectToBus hands out the connection it already has.
        QDBusConnection::disconnectFromBus(QStringLiteral("grabber"));
    }

    void TearDown() override { QDBusConnection::disconnectFromBus(QStringLiteral("grabber")); }

    // Only the wait for the portal's answer can be chosen. The table of answers shortens it to 1.5
    // seconds, so that its case without an answer ends soon.
    PortalScreenGrabber grabber(std::chrono::milliseconds response = std::chrono::seconds(20))
    {
        return PortalScreenGrabber(
            QDBusConnection::connectToBus(bus.address(), QStringLiteral("grabber")), ImageCodec::decode,
            PortalScreenshot::Timeouts{.call = std::chrono::seconds(5), .response = response});
    }

    // The code of the error a grab threw; nothing when it made an image.
    std::optional<PortalError::Code> grabError(PortalScreenGrabber& screen)
    {
        try {
            // Sixteen pixels at the origin fit the layout, so an error comes from the portal's
            // answer and not from the area.
            screen.grabArea(QRect(0, 0, 4, 4));
        } catch (const PortalError& error) {
            return error.code();
        }
        return std::nullopt;
    }
};

TEST_F(PortalScreenshotAnswersTest, AnAnsweredFileIsReadOnceAndRemovedAlsoFromAnOlderPortalsOwnPath)
{
    // A portal that picks its own request path answers somewhere other than the path worked out
    // from the token, and the grabber has to hear it there too.
    for (const bool ownPath : {false, true}) {
        SCOPED_TRACE(ownPath ? "the portal's own path" : "the token's path");
        // A grab removes the file, so each round needs a new one.
        writeScreen();
        const FakeScreenshotPortal portal(
            bus.address(),
            {.code = 0u, .results = {{QStringLiteral("uri"), uriOf(file)}}, .ownRequestPath = ownPath});
        PortalScreenGrabber screen = grabber();
        EXPECT_NO_THROW(screen.checkAvailable());
        const QImage grabbed = screen.grabArea(QRect(5, 5, 10, 10));
        EXPECT_EQ(grabbed.size(), QSize(10, 10));
        EXPECT_EQ(grabbed.pixel(0, 0), qRgb(0x10, 0x80, 0xf0));
        EXPECT_FALSE(QFile::exists(file));
        QDBusConnection::disconnectFromBus(QStringLiteral("grabber"));
    }
}

TEST_F(PortalScreenshotAnswersTest, EveryOtherAnswerIsAnErrorThatSaysWhat)
{
    // The last three rows answer with code 0 and still fail: success counts only with a URI that
    // names a local file which is there.
    const struct {
        const char* name;
        FakeScreenshotPortal::Behaviour behaviour;
        PortalError::Code expected;
    } cases[] = {
        {"refused by the desktop", {.code = 2u}, PortalError::Code::refused},
        {"cancelled in the portal's dialog", {.code = 1u}, PortalError::Code::refused},
        {"no answer", {.code = std::nullopt}, PortalError::Code::timedOut},
        {"no file named", {.code = 0u}, PortalError::Code::unreadable},
        {"a file elsewhere",
         {.code = 0u,
          .results = {{QStringLiteral("uri"), QStringLiteral("https://example.invalid/shot.png")}}},
         PortalError::Code::unreadable},
        {"a file that is gone",
         {.code = 0u, .results = {{QStringLiteral("uri"), uriOf(folder.file(QStringLiteral("gone.png")))}}},
         PortalError::Code::unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FakeScreenshotPortal portal(bus.address(), c.behaviour);
        PortalScreenGrabber screen = grabber(std::chrono::milliseconds(1500));
        EXPECT_EQ(grabError(screen), std::optional(c.expected));
        // Exactly one request was made: an error is reported, not tried again.
        EXPECT_EQ(portal.requests(), 1);
        QDBusConnection::disconnectFromBus(QStringLiteral("grabber"));
    }
}

TEST_F(PortalScreenshotAnswersTest, ALinkInThePortalsPlaceIsRemovedWithoutReadingWhatItPointsTo)
{
    const QString link = folder.file(QStringLiteral("link.png"));
    // The link leads to a picture that would decode, so the error below can only come from its
    // being a link.
    ASSERT_TRUE(QFile::link(file, link));
    const FakeScreenshotPortal portal(bus.address(),
                                      {.code = 0u, .results = {{QStringLiteral("uri"), uriOf(link)}}});
    PortalScreenGrabber screen = grabber();
    EXPECT_EQ(grabError(screen), std::optional(PortalError::Code::unreadable));
    // Asks about the link itself, while exists() would follow it. Its target has to survive the
    // removal.
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFile::exists(file));
}

} // namespace
} // namespace tessary
