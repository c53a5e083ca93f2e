/*
 * Runs the curl client against a loopback HTTPS server whose handler, supplied by each test,
 * decides the raw reply and its timing. The handler runs on the server's own thread while the test
 * thread sits inside send() or get(), so what one writes and the other reads is an atomic, a
 * mutex-guarded list or a Signal. Such state is declared before the server, because the server's
 * destructor joins that thread and the handler may use its captures until then. Failures arrive as
 * exceptions, which the tests compare with what the server saw.
 */
#include "platform/curl/CurlHttpClient.h"

#include "platform/curl/HttpsTestServer.h"
#include "support/EventLoop.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <thread>

namespace tessary {
namespace {

using namespace std::chrono_literals;
using test::HttpsTestServer;

// Lets the server thread wait for what the client has seen. The wait's limit only keeps a broken client
// from hanging the test; a test asserts whether the wait was met, never how long it took.
class Signal {
public:
    // The flag stays up once raised and nothing lowers it, so a Signal stands for one event and a
    // raise that comes before the wait is not lost.
    void raise()
    {
        std::lock_guard lock(m_mutex);
        m_raised = true;
        m_changed.notify_all();
    }
    bool wait()
    {
        std::unique_lock lock(m_mutex);
        // The predicate is checked before sleeping and after each wake, so a spurious wake does
        // not count. False means that 20 s went by without a raise.
        return m_changed.wait_for(lock, 20s, [this] { return m_raised; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_raised = false;
};

// The server must already be constructed, since its caFile is what lets the client accept the
// certificate. The 60 s are longer than the 20 s of a Signal, so a single failed wait in a handler
// ends before the client's own time limit.
CurlHttpClient clientOf(const HttpsTestServer& server)
{
    return CurlHttpClient({.caFile = server.caFile(), .timeout = 60s});
}

TEST(CurlHttpClientTest, APostCarriesItsBodyAndHeadersAndReadsTheReply)
{
    std::mutex mutex;
    QList<HttpsTestServer::Request> seen;
    HttpsTestServer server(
        [&](const HttpsTestServer::Request& request, HttpsTestServer::Connection& connection) {
            {
                // Held only for the append, so the lock is not kept across a network write.
                std::lock_guard lock(mutex);
                seen.append(request);
            }
            // The announced length has to match the text: "stored" is 6 bytes.
            connection.write(HttpsTestServer::head(201, 6) + "stored");
        });
    CurlHttpClient http = clientOf(server);
    // Bytes a text-minded layer would lose or cut: a zero byte, a line break, UTF-8.
    const QByteArray body = QByteArray("{\"a\":\"\xC3\xA9\"}\r\n\0tail", 17);

    const HttpClient::Response posted = http.send(HttpClient::Request{
        .url = server.origin() + QStringLiteral("/v1/analyse?x=1"),
        .method = HttpClient::Method::post,
        .headers = {{"Content-Type", "application/json"},
                    {"Authorization", "Bearer key-123"},
                    {"X-Api-Key", ""}},
        .body = body,
        .maxBytes = 100,
    });
    // A second request on the same client, to show that nothing of the POST stays behind for it.
    const HttpClient::Response fetched = http.get(server.origin() + QStringLiteral("/plain"), 100);

    EXPECT_EQ(posted.status, 201);
    EXPECT_EQ(posted.body, "stored");
    EXPECT_EQ(fetched.status, 201);
    // Declared after the server and so released before the server's destructor joins its thread; a
    // handler waiting for this mutex could otherwise never finish.
    std::lock_guard lock(mutex);
    // Fatal on a mismatch, because the lines below index both entries.
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/v1/analyse?x=1");
    // The body is 17 bytes: 10 of JSON with the two-byte letter, 2 of line break, the zero byte
    // and 4 of "tail". A length taken up to the first zero byte would be 12.
    EXPECT_EQ(seen[0].body, body);
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    EXPECT_EQ(seen[0].header("authorization"), "Bearer key-123");
    // An empty value is sent as such, not taken as removing the header.
    EXPECT_FALSE(seen[0].header("x-api-key").isNull());
    // The server's header() gives null for a header that never came, so empty but not null means
    // the line arrived with nothing after its colon.
    EXPECT_TRUE(seen[0].header("x-api-key").isEmpty());
    EXPECT_EQ(seen[1].method, "GET");
    EXPECT_TRUE(seen[1].body.isEmpty());
    EXPECT_TRUE(seen[1].header("authorization").isNull());
}

TEST(CurlHttpClientTest, AHeaderThatIsNotOneLineIsRefusedBeforeAnythingIsSent)
{
    std::atomic<int> requests = 0;
    HttpsTestServer server([&](const HttpsTestServer::Request&, HttpsTestServer::Connection& connection) {
        ++requests;
        connection.write(HttpsTestServer::head(200, 0));
    });
    CurlHttpClient http = clientOf(server);
    // Breaks in the value, then a break, a colon or nothing at all in the name. The value with a
    // zero byte needs its length spelled out, 5 + 1 + 4 = 10, or it would end at "value".
    const std::pair<QByteArray, QByteArray> cases[] = {
        {"X-Key", "value\r\nX-Injected: 1"},
        {"X-Key", "value\nsecond"},
        {"X-Key", QByteArray("value\0rest", 10)},
        {"X-Injected: 1\r\nX-Key", "value"},
        {"X-Key:", "value"},
        {"", "value"},
    };
    for (const auto& header : cases) {
        try {
            http.send(HttpClient::Request{.url = server.origin() + QStringLiteral("/"),
                                          .method = HttpClient::Method::post,
                                          .headers = {header},
                                          .maxBytes = 100});
            ADD_FAILURE() << "accepted " << header.first.toStdString();
        } catch (const HttpError& error) {
            EXPECT_EQ(error.code(), HttpErrorCode::failed);
        }
    }
    EXPECT_EQ(requests, 0);
}

// One reply size against one limit, read either whole or through onBodyPiece; refused is the
// expected outcome.
struct LimitCase {
    qint64 bodyLength;
    qint64 maxBytes;
    bool streamed;
    bool refused;
};

TEST(CurlHttpClientTest, TheBodyLimitAdmitsItsOwnSizeAndRefusesOneByteMore)
{
    const LimitCase cases[] = {
        {.bodyLength = 5000, .maxBytes = 5000, .streamed = false, .refused = false},
        {.bodyLength = 5001, .maxBytes = 5000, .streamed = false, .refused = true},
        {.bodyLength = 5000, .maxBytes = 5000, .streamed = true, .refused = false},
        {.bodyLength = 5001, .maxBytes = 5000, .streamed = true, .refused = true},
    };
    for (const LimitCase& limit : cases) {
        HttpsTestServer server([&](const HttpsTestServer::Request&, HttpsTestServer::Connection& connection) {
            connection.write(HttpsTestServer::head(200, limit.bodyLength) +
                             QByteArray(limit.bodyLength, 'x'));
        });
        CurlHttpClient http = clientOf(server);
        qint64 streamed = 0;
        HttpClient::Request request{.url = server.origin() + QStringLiteral("/"), .maxBytes = limit.maxBytes};
        if (limit.streamed)
            request.onBodyPiece = [&](QByteArrayView piece) { streamed += piece.size(); };
        // Stays empty when send() returns normally, so success and each error code can be compared
        // in one expectation.
        std::optional<HttpErrorCode> failure;
        HttpClient::Response response;
        try {
            response = http.send(request);
        } catch (const HttpError& error) {
            failure = error.code();
        }
        SCOPED_TRACE(testing::Message() << limit.bodyLength << (limit.streamed ? " streamed" : " whole"));
        EXPECT_EQ(failure, limit.refused ? std::optional(HttpErrorCode::tooLarge) : std::nullopt);
        // Holds for the refused cases too: the receiver may have been given pieces before the
        // refusal, but never more than the limit in total.
        EXPECT_LE(streamed, limit.maxBytes);
        if (!limit.refused) {
            EXPECT_EQ(limit.streamed ? streamed : response.body.size(), limit.bodyLength);
        }
    }
}

TEST(CurlHttpClientTest, AReplyPastTheLimitIsCutOffInsteadOfReadToItsEnd)
{
    // 256 MiB against a limit of 100,000 bytes. Reading to the end would take 4096 pieces of 64
    // KiB.
    constexpr qint64 kAnnounced = 256LL * 1024 * 1024;
    std::atomic<qint64> written = 0;
    HttpsTestServer server([&](const HttpsTestServer::Request&, HttpsTestServer::Connection& connection) {
        if (!connection.write(HttpsTestServer::head(200, kAnnounced)))
            return;
        const QByteArray piece(64 * 1024, 'x');
        // Counts a piece only after its write succeeded. Bytes still in socket buffers are
        // included, so the count can be higher than what the client read.
        while (written < kAnnounced && connection.write(piece))
            written += piece.size();
    });
    CurlHttpClient http = clientOf(server);

    try {
        http.get(server.origin() + QStringLiteral("/huge"), 100'000);
        ADD_FAILURE() << "the whole reply was read";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.code(), HttpErrorCode::tooLarge);
        EXPECT_EQ(error.message(), QStringLiteral("The server's answer was too large."));
    }
    // The server's writes failed once the client had gone, far short of what it announced.
    EXPECT_LT(written, kAnnounced);
}

TEST(CurlHttpClientTest, StreamedPiecesArriveInOrderEachBeforeTheNextIsSent)
{
    // The pieces are 12, 20,000 and 4 bytes. The middle one is larger than a TLS record can hold
    // (16,384 bytes), so it may reach the receiver in several calls.
    const QList<QByteArray> pieces = {"first piece;", QByteArray(20'000, 'm'), "last"};
    qint64 total = 0;
    for (const QByteArray& piece : pieces)
        total += piece.size();
    // Held by pointer because a Signal contains a mutex and can be neither moved nor copied into a
    // growing vector.
    std::vector<std::unique_ptr<Signal>> delivered;
    for (qsizetype i = 0; i < pieces.size(); ++i)
        delivered.push_back(std::make_unique<Signal>());
    // A client that held the reply back until its end would leave the handler waiting after the
    // first piece; that wait runs out and is counted here.
    std::atomic<int> missedWaits = 0;
    HttpsTestServer server([&](const HttpsTestServer::Request&, HttpsTestServer::Connection& connection) {
        connection.write(HttpsTestServer::head(200, total));
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            connection.write(pieces[i]);
            // The next piece goes only once the client has handed this one on.
            if (!delivered[size_t(i)]->wait())
                ++missedWaits;
        }
    });
    CurlHttpClient http = clientOf(server);
    QByteArray received;
    // Index of the first piece that has not yet arrived in full.
    qsizetype boundary = 0;
    const HttpClient::Response response =
        http.send(HttpClient::Request{.url = server.origin() + QStringLiteral("/stream"),
                                      .maxBytes = total,
                                      .onBodyPiece = [&](QByteArrayView piece) {
                                          received.append(piece);
                                          // Goes by bytes received, not by calls: the pieces end
                                          // at 12, 20,012 and 20,016 bytes. With 15,000 received
                                          // only the first signal is raised. The loop also copes
                                          // with one call that completes several pieces.
                                          while (boundary < pieces.size()) {
                                              qint64 end = 0;
                                              for (qsizetype i = 0; i <= boundary; ++i)
                                                  end += pieces[i].size();
                                              if (received.size() < end)
                                                  break;
                                              delivered[size_t(boundary++)]->raise();
                                          }
                                      }});

    EXPECT_EQ(response.status, 200);
    // Streamed bytes go to the receiver alone and are not collected in the response as well.
    EXPECT_TRUE(response.body.isEmpty());
    EXPECT_EQ(received, pieces.join());
    EXPECT_EQ(missedWaits, 0);
}

TEST(CurlHttpClientTest, WhatThePieceReceiverThrowsEndsTheRequest)
{
    std::atomic<bool> cutShort = false;
    HttpsTestServer server([&](const HttpsTestServer::Request&, HttpsTestServer::Connection& connection) {
        // 64 MiB makes 1024 pieces, so many writes are still to come when the receiver throws at
        // its first piece; one of them has to fail.
        const qint64 length = 64LL * 1024 * 1024;
        connection.write(HttpsTestServer::head(200, length));
        const QByteArray piece(64 * 1024, 'x');
        for (qint64 sent = 0; sent < length; sent += piece.size())
            if (!connection.write(piece)) {
                cutShort = true;
                return;
            }
    });
    CurlHttpClient http = clientOf(server);
    // A type known only to this test, so catching it shows that the receiver's own exception comes
    // through and not an HttpError in its place.
    struct Full : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    // The limit of 1 TiB is far above the reply, which rules out tooLarge as the reason for the
    // end.
    EXPECT_THROW(http.send(HttpClient::Request{.url = server.origin() + QStringLiteral("/"),
                                               .maxBytes = 1LL << 40,
                                               .onBodyPiece = [](QByteArrayView) { throw Full("full"); }}),
                 Full);
    // The server notices the closed connection on its own thread, possibly after send() has
    // returned, so the flag is waited for.
    EXPECT_TRUE(test::waitUntil([&] { return cutShort.load(); }));
}

// Before the reply the client has not received a single byte; mid-body it has the head and 10 of
// 1000 announced bytes.
enum class StallPoint { beforeTheReply, midBody };

TEST(CurlHttpClientTest, AStopRequestEndsAStalledTransferWithCancelled)
{
    for (const StallPoint stall : {StallPoint::beforeTheReply, StallPoint::midBody}) {
        Signal stalled;
        Signal released;
        HttpsTestServer server([&](const HttpsTestServer::Request&, HttpsTestServer::Connection& connection) {
            if (stall == StallPoint::midBody)
                connection.write(HttpsTestServer::head(200, 1000) + QByteArray(10, 'x'));
            stalled.raise();
            // Held until the client has returned: only the stop request can end its wait.
            released.wait();
        });
        CurlHttpClient http = clientOf(server);
        std::stop_source stop;
        // The test thread is blocked in get(), so the stop has to come from another thread, and
        // only once the server has reached its stall.
        std::thread stopper([&] {
            if (stalled.wait())
                stop.request_stop();
        });
        // Any other standard exception is swallowed and leaves this false, so the raise and join
        // below still run; destroying a joinable thread would end the process.
        bool cancelled = false;
        try {
            http.get(server.origin() + QStringLiteral("/stall"), 10'000, stop.get_token());
        } catch (const CancelledError&) {
            cancelled = true;
        } catch (const std::exception&) {
        }
        // Must come before the server goes out of scope, or its destructor would sit in the join
        // until the handler's 20 s wait ran out.
        released.raise();
        stopper.join();
        EXPECT_TRUE(cancelled) << int(stall);
    }
}

TEST(CurlHttpClientTest, AStopRequestedBeforehandSendsNothing)
{
    std::atomic<int> requests = 0;
    HttpsTestServer server([&](const HttpsTestServer::Request&, HttpsTestServer::Connection& connection) {
        ++requests;
        connection.write(HttpsTestServer::head(200, 0));
    });
    CurlHttpClient http = clientOf(server);
    std::stop_source stop;
    // The token is already stopped when send() receives it, so no connection or timing is involved
    // in the outcome.
    stop.request_stop();

    EXPECT_THROW(http.send(HttpClient::Request{.url = server.origin() + QStringLiteral("/"),
                                               .method = HttpClient::Method::post,
                                               .body = "x",
                                               .maxBytes = 10},
                           stop.get_token()),
                 CancelledError);
    EXPECT_EQ(requests, 0);
}

} // namespace
} // namespace tessary
