/*
 * Runs the update controller and the feed updater together against a local HTTP server, so a check
 * goes through a real TLS connection, a real signature and real feed parsing. A test puts the feed
 * and its signature on the server, starts a controller that points at it, runs a check, and reads
 * the outcome from the controller's status, menu title and pending version. The fixture's key
 * signs what is served and also supplies the public key the controller is built with, so a feed
 * passes when the two agree. Scheduled checks are driven by a clock the test moves by hand. The
 * version comparison at the end needs none of this.
 */
#include "core/update/FeedUpdater.h"

#include "core/lifecycle/ApplicationActivity.h"
#include "core/settings/SettingsStore.h"
#include "core/update/UpdateController.h"
#include "core/update/UpdateFeed.h"
#include "platform/curl/CurlHttpClient.h"
#include "support/EventLoop.h"
#include "support/HttpTestServer.h"
#include "support/ManualClock.h"
#include "support/QtPrinting.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

using namespace tessary;
using namespace tessary::test;

namespace {

// An Ed25519 key pair made for the test.
class SigningKey {
public:
    // Each object generates a fresh key, so a second SigningKey stands for a signer the controller
    // does not know.
    SigningKey()
        : m_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free)
    {}

    // The raw 32-byte key in base64, which is 44 characters with its padding.
    QString publicKey() const
    {
        QByteArray raw(32, '\0');
        // OpenSSL reads this as the size of the buffer and then writes the length used, so it must
        // be set before the call.
        size_t length = 32;
        EVP_PKEY_get_raw_public_key(m_key.get(), reinterpret_cast<unsigned char*>(raw.data()), &length);
        return QString::fromLatin1(raw.toBase64());
    }

    // Signs exactly the bytes given: a feed that differs by one byte no longer matches. The 64 raw
    // bytes become 88 base64 characters plus a line break, so the updater has to accept a
    // signature file that ends in one.
    QByteArray signature(const QByteArray& message) const
    {
        const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        // Ed25519 does its own hashing, so the digest argument must be null and the message has to
        // be signed in one call rather than piece by piece.
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, m_key.get());
        QByteArray signature(64, '\0');
        size_t length = 64;
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size()));
        return signature.toBase64() + "\n";
    }

private:
    // The deleter is a plain function pointer, so it has to be passed in the constructor. The
    // unique_ptr also makes the key impossible to copy, which is why it is handed around by
    // reference.
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> m_key;
};

// Must stay equal to the path startController builds from its base and the channel, or the server
// has no answer for the feed.
const QString kFeedPath = QStringLiteral("/tessary/stable/appcast.xml");
const QString kSignaturePath = kFeedPath + QStringLiteral(".sig");
// The newest entry stands in the middle, so taking the first or the last one would give a wrong
// result. Against build 4, version 3 is older, while 4.1 and 5 are both later and 5 wins.
const QByteArray kFeed = "<?xml version=\"1.0\"?>\n<updates>\n"
                         "  <update version=\"3\" displayVersion=\"1.0.2\"/>\n"
                         "  <update version=\"5\" displayVersion=\"1.2.3\"/>\n"
                         "  <update version=\"4.1\" displayVersion=\"1.1\"/>\n"
                         "</updates>\n";

// The update controller of a release build (build 4, stable channel) over the real updater, reading
// its feed from a server on this computer through a client that trusts only that server.
class FeedUpdaterTest : public ::testing::Test {
protected:
    // Without a caFile the client trusts the server's own certificate. A value that is passed is
    // used as it stands, even an empty one, because value_or replaces a missing value alone.
    void startController(HttpTestServer& server, std::optional<QString> caFile = std::nullopt)
    {
        http = std::make_unique<CurlHttpClient>(
            CurlHttpClient::Options{.caFile = caFile.value_or(server.caFile())});
        const QString base = server.origin() + QStringLiteral("/tessary/");
        // The bundle and the updater's configuration below repeat the feed address, the key and
        // the build number. Change them together, or the controller approves one setup and the
        // updater runs another.
        controller = std::make_unique<UpdateController>(UpdateController::Environment{
            .bundle = UpdateBundle{.channel = QStringLiteral("stable"),
                                   .publicKey = key.publicKey(),
                                   .feedURL = base + QStringLiteral("stable/appcast.xml"),
                                   .shortVersion = QStringLiteral("1.1"),
                                   .buildVersion = QStringLiteral("4"),
                                   .feedBase = base,
                                   .websiteBase = {},
                                   .feedbackRecipient = {}},
            .makeUpdater =
                [this, base](UpdaterDelegate& delegate) {
                    return std::make_unique<FeedUpdater>(
                        delegate, *http, settings, clock,
                        FeedUpdater::Configuration{.feedURL = base + QStringLiteral("stable/appcast.xml"),
                                                   .publicKey = key.publicKey(),
                                                   .currentVersion = QStringLiteral("4")});
                },
            .profiling = [] { return false; },
            .arguments = {},
            .activity = &activity,
            .activateApplication = [] {},
        });
        controller->start();
        // The ASSERT macros return from the function they stand in, so this helper and check()
        // have to return void.
        ASSERT_TRUE(controller->available()) << controller->status().toStdString();
    }

    // Runs one check the user asked for and waits for its end.
    void check()
    {
        // The end of a check is recognised by two signs together: another check is possible and
        // the status text differs from this one. A check that ends with the same text as before
        // would wait until the time limit.
        const QString before = controller->status();
        ASSERT_TRUE(controller->canCheck());
        controller->checkNow();
        ASSERT_FALSE(controller->canCheck()) << "a check is under way";
        ASSERT_TRUE(waitUntil([&] { return controller->canCheck() && controller->status() != before; }));
    }

    // May be called again on a running server to change what the next check reads.
    void serveFeed(HttpTestServer& server, const QByteArray& feed, const QByteArray& signature)
    {
        server.answer(kFeedPath, {.body = feed});
        server.answer(kSignaturePath, {.body = signature});
    }

    TemporaryFolder folder;
    SettingsStore settings{folder.file(QStringLiteral("defaults.json"))};
    ManualClock clock{Timestamp::fromUnixSeconds(1'717'000'000)};
    ApplicationActivity activity;
    SigningKey key;
    std::unique_ptr<CurlHttpClient> http;
    // Declared last so that it is destroyed first, while the client, settings, clock and activity
    // handed to it still exist.
    std::unique_ptr<UpdateController> controller;
};

TEST_F(FeedUpdaterTest, ASignedFeedOverTlsReportsTheNewestLaterRelease)
{
    HttpTestServer server(HttpTestServer::Transport::tls);
    serveFeed(server, kFeed, key.signature(kFeed));
    startController(server);
    check();

    // The display version is what the user sees; the number 5 serves for comparing.
    EXPECT_EQ(controller->pendingVersion(), QStringLiteral("1.2.3"));
    EXPECT_EQ(controller->menuTitle(), QStringLiteral("Update Available (1.2.3)\u2026"));
    EXPECT_EQ(
        controller->status(),
        QStringLiteral("Version 1.2.3 is available. Open the update to install or view release notes."));

    // Once the feed lists nothing newer (the package manager installed it), the announcement ends.
    const QByteArray current = "<updates><update version=\"4\" displayVersion=\"1.1\"/></updates>";
    // The new feed needs a signature of its own. Its one entry equals the running build 4, and an
    // equal version does not count as an update.
    serveFeed(server, current, key.signature(current));
    check();
    EXPECT_EQ(controller->pendingVersion(), std::nullopt);
    EXPECT_EQ(controller->menuTitle(), QStringLiteral("Check for Updates\u2026"));
    EXPECT_EQ(controller->status(), QString(UpdateController::kCheckFinishedStatus));
}

// One way to serve a bad feed. The function receives the fixture's key, and the error is the part
// of the status after "Update check: ".
struct RefusedFeed {
    const char* name;
    std::function<void(HttpTestServer&, const SigningKey&)> serve;
    QString error;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of RefusedFeed;
// otherwise failures print the struct's raw bytes.
void PrintTo(const RefusedFeed& feed, std::ostream* out)
{
    *out << feed.name;
}

class RefusedFeedTest : public FeedUpdaterTest, public ::testing::WithParamInterface<RefusedFeed> {};

// Each row breaks one thing in an otherwise good setup: the key, the bytes, the signature file or
// the address.
const RefusedFeed refusedFeeds[] = {
    {"SignedByAnotherKey",
     [](HttpTestServer& server, const SigningKey&) {
         server.answer(kFeedPath, {.body = kFeed});
         server.answer(kSignaturePath, {.body = SigningKey().signature(kFeed)});
     },
     QStringLiteral("The update feed's signature is not valid.")},
    {"ChangedAfterSigning",
     [](HttpTestServer& server, const SigningKey& key) {
         // The signature below still covers the unchanged feed, so the version 6 put in here must
         // not be believed.
         QByteArray changed = kFeed;
         changed.replace("version=\"5\"", "version=\"6\"");
         server.answer(kFeedPath, {.body = changed});
         server.answer(kSignaturePath, {.body = key.signature(kFeed)});
     },
     QStringLiteral("The update feed's signature is not valid.")},
    {"WithoutSignature",
     [](HttpTestServer& server, const SigningKey&) { server.answer(kFeedPath, {.body = kFeed}); },
     QStringLiteral("The update server could not provide the feed.")},
    {"Redirected",
     [](HttpTestServer& server, const SigningKey& key) {
         // The target holds the same feed and its signature is in place, so a client that followed
         // the redirect would succeed and the test would notice.
         server.answer(kFeedPath,
                       {.status = 302,
                        .body = {},
                        .headers = "Location: " + server.origin().toUtf8() + "/elsewhere.xml\r\n"});
         server.answer(QStringLiteral("/elsewhere.xml"), {.body = kFeed});
         server.answer(kSignaturePath, {.body = key.signature(kFeed)});
     },
     QStringLiteral("The update feed moved elsewhere; only the address built into Tessary is read.")},
};

// The names become part of the test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Feeds, RefusedFeedTest, ::testing::ValuesIn(refusedFeeds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(RefusedFeedTest, ReportsNoUpdateAndSaysWhy)
{
    HttpTestServer server(HttpTestServer::Transport::tls);
    GetParam().serve(server, key);
    startController(server);
    check();
    EXPECT_EQ(controller->pendingVersion(), std::nullopt);
    EXPECT_EQ(controller->menuTitle(), QStringLiteral("Check for Updates\u2026"));
    EXPECT_EQ(controller->status(), QStringLiteral("Update check: ") + GetParam().error);
    EXPECT_EQ(server.requests(QStringLiteral("/elsewhere.xml")), 0) << "no redirect is followed";
}

TEST_F(FeedUpdaterTest, APlainHttpFeedIsNeverRequested)
{
    HttpTestServer server(HttpTestServer::Transport::plain);
    serveFeed(server, kFeed, key.signature(kFeed));
    // The explicit value keeps startController from asking the plain server for a certificate
    // file. The feed is properly signed, so the address alone causes the refusal.
    startController(server, QString());
    check();
    EXPECT_EQ(controller->pendingVersion(), std::nullopt);
    EXPECT_EQ(controller->status(), QStringLiteral("Update check: Only secure (HTTPS) addresses are used."));
    EXPECT_EQ(server.requests(kFeedPath), 0);
}

TEST_F(FeedUpdaterTest, AServerTheClientDoesNotTrustIsRefused)
{
    HttpTestServer server(HttpTestServer::Transport::tls);
    serveFeed(server, kFeed, key.signature(kFeed));
    // Serves no feed; it is there to lend its certificate file.
    HttpTestServer other(HttpTestServer::Transport::tls);
    // Trusts another server's certificate, not this one's.
    startController(server, other.caFile());
    check();
    EXPECT_EQ(controller->pendingVersion(), std::nullopt);
    EXPECT_EQ(controller->status(),
              QStringLiteral("Update check: The server's certificate could not be trusted."));
    // The TLS handshake fails before an HTTP request is sent, so the server counts none.
    EXPECT_EQ(server.requests(kFeedPath), 0);
}

TEST_F(FeedUpdaterTest, ScheduledChecksRunOnlyWhileTheUserWantsThem)
{
    HttpTestServer server(HttpTestServer::Transport::tls);
    serveFeed(server, kFeed, key.signature(kFeed));
    startController(server);
    EXPECT_FALSE(controller->automaticChecks()) << "automatic checks start off";
    clock.advance(FeedUpdater::kFirstCheckDelay);
    // Gives a check that was wrongly queued the chance to start before the requests are counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(server.requests(kFeedPath), 0);

    controller->setAutomaticChecks(true);
    EXPECT_TRUE(controller->automaticChecks());
    EXPECT_TRUE(settings.boolValue(QString(FeedUpdater::kAutomaticChecksKey), false))
        << "kept for the next run";
    clock.advance(FeedUpdater::kFirstCheckDelay);
    ASSERT_TRUE(waitUntil([&] { return controller->pendingVersion().has_value(); }));
    EXPECT_EQ(*controller->pendingVersion(), QStringLiteral("1.2.3"));
    // The version can be known before the check has ended, so wait for the end before switching
    // the checks off.
    ASSERT_TRUE(waitUntil([&] { return controller->canCheck(); }));

    controller->setAutomaticChecks(false);
    clock.advance(FeedUpdater::kCheckInterval);
    QCoreApplication::processEvents();
    // The one request comes from the scheduled check above; a full interval after the switch-off
    // adds none.
    EXPECT_EQ(server.requests(kFeedPath), 1);
}

// Parts compare as numbers, so 1.10 is later than 1.9 because 10 exceeds 9. Missing parts count as
// zero, which makes 2 equal to 2.0.0 and 1.2 older than 1.2.1. An empty part or a letter leaves
// the pair without an order, which is not the same as equal.
TEST(UpdateFeedTest, VersionsCompareByTheirNumberedParts)
{
    struct Case {
        const char* a;
        const char* b;
        std::optional<int> order;
    };
    const Case cases[] = {{"1.10", "1.9", 1},         {"2", "2.0.0", 0},           {"3", "12", -1},
                          {"1.2", "1.2.1", -1},       {"1.2a", "1", std::nullopt}, {"", "1", std::nullopt},
                          {"1..2", "1", std::nullopt}};
    for (const Case& c : cases)
        EXPECT_EQ(UpdateFeed::compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.order)
            << c.a << " vs " << c.b;
}

} // namespace
