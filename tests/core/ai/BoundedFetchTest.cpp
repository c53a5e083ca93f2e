#include "core/ai/BoundedFetch.h"
#include "core/ai/AIConnectionError.h"
#include "platform/curl/CurlHttpClient.h"
#include "support/HttpTestServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <variant>

using namespace tessary;
using namespace tessary::test;
using namespace std::chrono_literals;

namespace {

using Framing = HttpTestServer::Framing;

// The body a fetch answers, or what it threw: an AI connection error, a transport error or a cancellation.
struct Outcome {
    std::optional<QByteArray> body;
    std::optional<AIConnectionError> connectionError;
    std::optional<HttpErrorCode> transportError;
    bool cancelled = false;
};

Outcome fetch(HttpClient& http, const HttpClient::Exchange& request, const std::stop_token& stop = {})
{
    Outcome outcome;
    try {
        outcome.body = boundedFetch(http, request, stop);
    } catch (const AIConnectionError& error) {
        outcome.connectionError = error;
    } catch (const HttpError& error) {
        outcome.transportError = error.code();
    } catch (const CancelledError&) {
        outcome.cancelled = true;
    }
    return outcome;
}

HttpClient::Exchange loopbackGet(const HttpTestServer& server, const QString& path, qint64 maxBytes)
{
    return HttpClient::Exchange{.url = server.origin() + path, .maxBytes = maxBytes, .loopback = true};
}

} // namespace

TEST(BoundedFetch, SendsTheRequestWholeAndAnswersTheBodyOfA2xxReply)
{
    HttpTestServer server(HttpTestServer::Transport::plain);
    server.answer(QStringLiteral("/v1/chat/completions"), {.status = 200, .body = "{\"ok\":true}"});
    CurlHttpClient http;
    // Large enough that the client asks to continue before sending it; with bytes a text layer would spoil.
    QByteArray body =
        QByteArray("{\"image\":\"", 10) + QByteArray(1'500'000, 'A') + QByteArray("\0\r\n\"}", 5);

    const Outcome outcome = fetch(
        http, HttpClient::Exchange{
                  .url = server.origin() + QStringLiteral("/v1/chat/completions"),
                  .method = HttpClient::Method::post,
                  .headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer sk-test"}},
                  .body = body,
                  .timeout = 120s,
                  .maxBytes = 2'000'000,
                  .loopback = true,
              });

    EXPECT_EQ(outcome.body, QByteArray("{\"ok\":true}"));
    const QList<HttpTestServer::Request> received = server.received();
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].target, "/v1/chat/completions");
    EXPECT_EQ(received[0].header("content-type"), "application/json");
    EXPECT_EQ(received[0].header("authorization"), "Bearer sk-test");
    EXPECT_TRUE(received[0].header("cookie").isNull());
    EXPECT_EQ(received[0].body, body);
}

TEST(BoundedFetch, ARedirectIsItsStatusAndItsLocationIsNeverRequested)
{
    HttpTestServer server(HttpTestServer::Transport::tls);
    server.answer(QStringLiteral("/v1/models"),
                  {.status = 302,
                   .body = "moved",
                   .headers = "Location: " + server.origin().toUtf8() + "/elsewhere\r\n"});
    server.answer(QStringLiteral("/elsewhere"), {.body = "{}"});
    CurlHttpClient http({.caFile = server.caFile()});

    const Outcome outcome = fetch(http, loopbackGet(server, QStringLiteral("/v1/models"), 1000));

    ASSERT_TRUE(outcome.connectionError);
    EXPECT_EQ(*outcome.connectionError, AIConnectionError::http(302));
    EXPECT_EQ(server.requests(QStringLiteral("/elsewhere")), 0);
}

TEST(BoundedFetch, AnErrorStatusFailsAtItsHeadWhateverItsBody)
{
    HttpTestServer server(HttpTestServer::Transport::plain);
    // The head announces a huge body and the server then waits: only a client that stops at the head returns.
    server.answer(QStringLiteral("/v1/responses"),
                  {.status = 500, .body = {}, .declaredLength = 1LL << 34, .holdAfterBody = 0});
    CurlHttpClient http;

    const Outcome outcome = fetch(http, loopbackGet(server, QStringLiteral("/v1/responses"), 2'000'000));
    server.release();

    ASSERT_TRUE(outcome.connectionError);
    EXPECT_EQ(*outcome.connectionError, AIConnectionError::http(500));
    EXPECT_EQ(outcome.connectionError->message(),
              QStringLiteral(
                  "The service returned HTTP 500. Check the endpoint, API key, model access and provider "
                  "limits."));
}

struct CapCase {
    const char* name;
    HttpTestServer::Answer answer;
    qint64 maxBytes;
    std::optional<qsizetype> bodySize;
};

TEST(BoundedFetch, TheCapAdmitsItsOwnSizeAndRefusesOneByteMore)
{
    constexpr qint64 kCap = 100'000;
    const CapCase cases[] = {
        // Announced too long: refused at the head while the server waits to send the body.
        {"declared cap + 1",
         {.body = {}, .declaredLength = kCap + 1, .holdAfterBody = 0},
         kCap,
         std::nullopt},
        {"chunked cap + 1",
         {.body = QByteArray(kCap + 1, 'c'), .framing = Framing::chunked, .pieceSize = 4096},
         kCap,
         std::nullopt},
        {"sized cap", {.body = QByteArray(kCap, 's')}, kCap, kCap},
        {"chunked cap",
         {.body = QByteArray(kCap, 'c'), .framing = Framing::chunked, .pieceSize = 4096},
         kCap,
         kCap},
        {"cap 0, empty body", {.body = {}}, 0, 0},
        {"cap 0, one byte", {.body = "x"}, 0, std::nullopt},
        {"204", {.status = 204, .body = {}}, kCap, 0},
    };
    for (const CapCase& item : cases) {
        SCOPED_TRACE(item.name);
        HttpTestServer server(HttpTestServer::Transport::plain);
        server.answer(QStringLiteral("/reply"), item.answer);
        CurlHttpClient http;

        const Outcome outcome = fetch(http, loopbackGet(server, QStringLiteral("/reply"), item.maxBytes));
        server.release();

        if (item.bodySize) {
            ASSERT_TRUE(outcome.body);
            EXPECT_EQ(outcome.body->size(), *item.bodySize);
            EXPECT_EQ(*outcome.body, item.answer.body);
        } else {
            ASSERT_TRUE(outcome.connectionError);
            EXPECT_EQ(outcome.connectionError->code(), AIConnectionErrorCode::oversized);
        }
    }
}

TEST(BoundedFetch, AnEndlessReplyIsCutOffNearTheCap)
{
    // Large beside what the sockets on the way can hold, so what the server got out stands for what was read.
    constexpr qint64 kCap = 16LL * 1024 * 1024;
    HttpTestServer server(HttpTestServer::Transport::plain);
    server.answer(QStringLiteral("/models"), {.body = QByteArray(64 * 1024, 'x'), .endless = true});
    CurlHttpClient http;

    const Outcome outcome = fetch(http, loopbackGet(server, QStringLiteral("/models"), kCap));

    ASSERT_TRUE(outcome.connectionError);
    EXPECT_EQ(outcome.connectionError->code(), AIConnectionErrorCode::oversized);
    EXPECT_GT(server.bodyBytesSent(), kCap);
    EXPECT_LT(server.bodyBytesSent(), 2 * kCap);
}

TEST(BoundedFetch, ACancelStopsItBeforeTheRequestOrMidBody)
{
    HttpTestServer server(HttpTestServer::Transport::plain);
    server.answer(QStringLiteral("/slow"), {.body = QByteArray(1000, 'b'), .holdAfterBody = 10});
    CurlHttpClient http;

    std::stop_source early;
    early.request_stop();
    EXPECT_TRUE(fetch(http, loopbackGet(server, QStringLiteral("/slow"), 1000), early.get_token()).cancelled);
    EXPECT_EQ(server.requests(QStringLiteral("/slow")), 0);

    std::stop_source stop;
    std::thread canceller([&] {
        if (server.waitUntilHeld())
            stop.request_stop();
    });
    const Outcome outcome = fetch(http, loopbackGet(server, QStringLiteral("/slow"), 1000), stop.get_token());
    server.release();
    canceller.join();

    EXPECT_TRUE(outcome.cancelled);
    EXPECT_FALSE(outcome.body);
    EXPECT_EQ(server.requests(QStringLiteral("/slow")), 1);
}

TEST(BoundedFetch, ATransportFailureIsTheClientsOwnErrorNotTheLibrarysText)
{
    // A port held but not listened on: a connection there is refused, and no other program can take it
    // meanwhile.
    const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(held, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::getsockname(held, reinterpret_cast<sockaddr*>(&address), &length);
    const quint16 port = ntohs(address.sin_port);
    CurlHttpClient http;

    const Outcome outcome =
        fetch(http, HttpClient::Exchange{.url = QStringLiteral("http://127.0.0.1:%1/v1/models").arg(port),
                                         .maxBytes = 100,
                                         .loopback = true});
    ::close(held);

    EXPECT_EQ(outcome.transportError, HttpErrorCode::unreachable);
}
