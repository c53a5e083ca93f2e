/*
 * Exercises the curl HTTP client against servers on this computer: whom it trusts, when it uses a
 * proxy, when it gives up waiting and which addresses it accepts. A remote service is imitated by
 * a made-up host name whose connections are led to a local TLS server, either by a curl option or
 * through a tunnelling proxy. An exchange blocks until it returns a response or throws an
 * HttpError, and the tests check the error's code. Proxy variables are cleared around each test,
 * so the machine's own settings cannot change the route.
 */
#include "platform/curl/CurlHttpClient.h"

#include "support/HttpTestServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace tessary {
namespace {

using namespace std::chrono_literals;
using test::HttpTestServer;

// The proxy variables libcurl reads, cleared for each test and put back after it.
class ProxyEnvironment : public testing::Test {
protected:
    // HTTP_PROXY in capitals is absent because libcurl ignores that spelling.
    static constexpr const char* kNames[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                             "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

    ProxyEnvironment()
    {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            // The value is copied before the variable is removed, since the pointer from getenv
            // may not survive that. An empty optional records that the variable was not set, which
            // differs from set but empty.
            m_saved.append({name, value ? std::optional(QByteArray(value)) : std::nullopt});
            ::unsetenv(name);
        }
    }
    ~ProxyEnvironment() override
    {
        for (const auto& [name, value] : m_saved) {
            // Variables that did not exist before are removed again, so a proxy set by one test
            // does not reach the next.
            if (value)
                ::setenv(name, value->constData(), 1);
            else
                ::unsetenv(name);
        }
    }

    // Covers both schemes, because curl picks the variable by the scheme of the requested address.
    static void useProxy(const HttpTestServer& proxy)
    {
        const QByteArray address = proxy.origin().toUtf8();
        ::setenv("http_proxy", address.constData(), 1);
        ::setenv("https_proxy", address.constData(), 1);
    }

private:
    QList<std::pair<const char*, std::optional<QByteArray>>> m_saved;
};

using CurlExchangeTest = ProxyEnvironment;

// Names under .test are reserved and do not resolve publicly, so a request succeeds only through
// the local route a test sets up.
const QString kRemoteHost = QStringLiteral("api.example.test");

HttpTestServer::Answer models()
{
    return {.body = "{\"data\":[]}"};
}

TEST_F(CurlExchangeTest, ReachesANamedRemoteHostOnlyWhenItsCertificateIsTrusted)
{
    HttpTestServer service(HttpTestServer::Transport::tls, {kRemoteHost});
    service.answer(QStringLiteral("/v1/models"), models());
    // Curl's form is host:port:connect-host:connect-port. The connection goes to the local port,
    // while the Host header and the certificate check keep the remote name.
    const QString connectTo = QStringLiteral("%1:443:127.0.0.1:%2").arg(kRemoteHost).arg(service.port());
    const HttpClient::Exchange exchange{.url = QStringLiteral("https://api.example.test/v1/models"),
                                        .maxBytes = 1000};

    CurlHttpClient trusting({.caFile = service.caFile(), .connectTo = {connectTo}});
    const HttpClient::Response response = trusting.exchange(exchange);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "{\"data\":[]}");
    ASSERT_EQ(service.received().size(), 1);
    EXPECT_EQ(service.received()[0].header("host"), kRemoteHost.toUtf8());

    // The system's authorities do not know the test's certificate.
    CurlHttpClient system({.connectTo = {connectTo}});
    try {
        // This client has the same route but no certificate file, so trust is the one difference.
        system.exchange(exchange);
        ADD_FAILURE() << "an untrusted server was read";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.code(), HttpErrorCode::untrusted);
    }
    // Still the first client's request: the failed handshake let no second one through.
    EXPECT_EQ(service.received().size(), 1);
}

TEST_F(CurlExchangeTest, LoopbackCallsSkipTheEnvironmentsProxyAndRemoteOnesConnectThroughIt)
{
    HttpTestServer local(HttpTestServer::Transport::plain);
    local.answer(QStringLiteral("/v1/models"), models());
    HttpTestServer remote(HttpTestServer::Transport::tls, {kRemoteHost});
    remote.answer(QStringLiteral("/v1/models"), models());
    HttpTestServer proxy(HttpTestServer::Transport::plain);
    // The client leaves the name to the proxy, and the proxy leads the tunnel to the local TLS
    // server.
    proxy.tunnelTo(remote.port());
    useProxy(proxy);
    CurlHttpClient http({.caFile = remote.caFile()});
    const QString localURL = local.origin() + QStringLiteral("/v1/models");

    const HttpClient::Response direct = http.exchange({.url = localURL, .maxBytes = 1000, .loopback = true});
    EXPECT_EQ(direct.body, "{\"data\":[]}");
    // The proxy variables are set by now, so this shows that the loopback flag overrides them.
    EXPECT_TRUE(proxy.received().isEmpty());
    EXPECT_EQ(local.requests(QStringLiteral("/v1/models")), 1);

    // The same address not called loopback goes to the proxy, which does not know it.
    const HttpClient::Response proxied =
        http.exchange({.url = localURL, .maxBytes = 1000, .loopback = false});
    EXPECT_EQ(proxied.status, 404);
    ASSERT_EQ(proxy.received().size(), 1);
    // A proxy receives the full address as its target, where a server asked directly gets just the
    // path.
    EXPECT_EQ(proxy.received()[0].target, localURL.toUtf8());
    EXPECT_EQ(local.requests(QStringLiteral("/v1/models")), 1);

    const HttpClient::Response tunnelled =
        http.exchange({.url = QStringLiteral("https://api.example.test/v1/models"), .maxBytes = 1000});
    EXPECT_EQ(tunnelled.status, 200);
    EXPECT_EQ(tunnelled.body, "{\"data\":[]}");
    ASSERT_EQ(proxy.received().size(), 2);
    // For HTTPS the proxy sees the CONNECT request with host and port; the request itself travels
    // encrypted and is counted by the remote server.
    EXPECT_EQ(proxy.received()[1].method, "CONNECT");
    EXPECT_EQ(proxy.received()[1].target, "api.example.test:443");
    EXPECT_EQ(remote.requests(QStringLiteral("/v1/models")), 1);
}

TEST_F(CurlExchangeTest, AServerThatFallsSilentTimesOut)
{
    // Half a body sends 50 of 100 bytes and stops, so the idle limit must also hold once data has
    // begun. The trickle of 100,000 bytes at one per 50 ms would take 5,000 seconds without ever
    // being idle for long, so the limit of 2 seconds on the whole exchange has to end it.
    const struct {
        const char* name;
        HttpTestServer::Answer answer;
        CurlHttpClient::Options options;
        std::optional<std::chrono::seconds> requestTimeout;
    } cases[] = {
        {"no head", {.body = "late", .holdBeforeHead = true}, {.exchangeIdle = 1s}, std::nullopt},
        {"half a body",
         {.body = QByteArray(100, 'b'), .holdAfterBody = 50},
         {.exchangeIdle = 1s},
         std::nullopt},
        // The request's own wait replaces the client's.
        {"no head, the request's wait", {.body = "late", .holdBeforeHead = true}, {.exchangeIdle = 600s}, 1s},
        // Data keeps coming, but the whole exchange has its end.
        {"a trickle",
         {.body = QByteArray(100'000, 't'), .pieceSize = 1, .pause = 50ms},
         {.exchangeIdle = 600s, .exchangeWhole = 2s},
         std::nullopt},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        HttpTestServer server(HttpTestServer::Transport::plain);
        server.answer(QStringLiteral("/v1/responses"), item.answer);
        CurlHttpClient http(item.options);
        try {
            // The size limit lies above the largest body, so it cannot end the exchange before the
            // time limit does.
            http.exchange({.url = server.origin() + QStringLiteral("/v1/responses"),
                           .timeout = item.requestTimeout,
                           .maxBytes = 1'000'000,
                           .loopback = true});
            ADD_FAILURE() << "no time limit";
        } catch (const HttpError& error) {
            EXPECT_EQ(error.code(), HttpErrorCode::timedOut);
            EXPECT_EQ(error.message(), QStringLiteral("The server did not answer in time."));
        }
        // Lets go of answers still held, and only after the time-out, since an earlier release
        // would let them through.
        server.release();
    }
}

TEST_F(CurlExchangeTest, OnlyHttpAndHttpsAreSpoken)
{
    CurlHttpClient http;
    // The last address has no scheme. Curl would guess one by itself, so the client has to refuse
    // it as it does the foreign schemes.
    for (const char* url :
         {"ftp://127.0.0.1/file", "file:///etc/passwd", "gopher://127.0.0.1/", "127.0.0.1/v1"}) {
        try {
            http.exchange({.url = QString::fromUtf8(url), .maxBytes = 1000, .loopback = true});
            ADD_FAILURE() << "spoke " << url;
        } catch (const HttpError& error) {
            EXPECT_EQ(error.code(), HttpErrorCode::notHttps) << url;
        }
    }
}

} // namespace
} // namespace tessary
