/*
 * Tests the local socket through which one process asks a running instance to activate or to
 * handle a typed request. The server answers from this thread's event loop while the clients
 * block, so clients that need an answer run on another thread through the helpers below. Two kinds
 * of traffic share the socket: a fixed activation line and length-prefixed JSON frames. The tests
 * count activations and handler calls to show that refused input has no effect, and several then
 * send a proper request to show that the server is still serving. The tests with a second user
 * need root and are skipped otherwise.
 */
#include "app/shell/InstanceActivation.h"

#include "platform/posix/LocalSocket.h"
#include "support/EventLoop.h"
#include "support/TemporaryFolder.h"

#include <QFile>
#include <QTimer>
#include <QtEndian>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessary {
namespace {

using namespace std::chrono_literals;

// Runs a blocking client on another thread while this one serves events; answers the client's result.
bool whileServing(const std::function<bool()>& client)
{
    // The launch policy forces a real thread; a deferred task would run inside get() on this
    // thread and block the server it is waiting for.
    std::future<bool> result = std::async(std::launch::async, client);
    // A zero wait just looks at the state of the future, so control goes straight back to serving
    // events.
    EXPECT_TRUE(test::waitUntil([&] { return result.wait_for(0s) == std::future_status::ready; }));
    return result.get();
}

template <typename Result> Result answerWhileServing(const std::function<Result()>& client)
{
    // The same scheme for clients that return more than success or failure. Callers name Result
    // explicitly, because it cannot be deduced from a lambda passed as a std::function.
    std::future<Result> result = std::async(std::launch::async, client);
    EXPECT_TRUE(test::waitUntil([&] { return result.wait_for(0s) == std::future_status::ready; }));
    return result.get();
}

std::optional<InstanceMessage> exchangeWhileServing(const QString& folder, const InstanceMessage& request)
{
    // The client gives up after 5 seconds, which also bounds how long get() can block if the wait
    // above it runs out first.
    return answerWhileServing<std::optional<InstanceMessage>>(
        [&] { return InstanceFrame::exchange(InstanceActivation::socketPath(folder), request, 5s); });
}

TEST(InstanceActivationTest, TheFixedMessageActivatesAndIsAnswered)
{
    const test::TemporaryFolder folder;
    InstanceActivationServer server;
    int activated = 0;
    QObject::connect(&server, &InstanceActivationServer::activationRequested, [&] { ++activated; });
    ASSERT_TRUE(server.listen(folder.path()));

    EXPECT_TRUE(whileServing([&] { return InstanceActivation::request(folder.path()); }));
    EXPECT_EQ(activated, 1);
    // A second request shows that the server goes on listening after an answer; the counter moves
    // from 1 to 2, once per request.
    EXPECT_TRUE(whileServing([&] { return InstanceActivation::request(folder.path()); }));
    EXPECT_EQ(activated, 2);
}

TEST(InstanceActivationTest, NobodyListeningIsNoActivation)
{
    const test::TemporaryFolder folder;
    // Called directly on this thread, as there is no server whose events would need serving. First
    // the folder exists without a socket, then the folder itself is missing.
    EXPECT_FALSE(InstanceActivation::request(folder.path()));
    EXPECT_FALSE(InstanceActivation::request(folder.file(QStringLiteral("missing"))));
}

TEST(InstanceActivationTest, OtherMessagesAreRefusedWithoutActivating)
{
    const test::TemporaryFolder folder;
    InstanceActivationServer server;
    int activated = 0;
    QObject::connect(&server, &InstanceActivationServer::activationRequested, [&] { ++activated; });
    ASSERT_TRUE(server.listen(folder.path()));
    const QString path = InstanceActivation::socketPath(folder.path());

    // Near misses of the fixed line: a wrong last letter, another word, the right line sent twice,
    // and 4096 bytes with no line end.
    const QByteArray cases[] = {
        QByteArrayLiteral("activatE\n"),
        QByteArrayLiteral("quit\n"),
        QByteArrayLiteral("activate\nactivate\n"),
        QByteArray(4096, 'a'),
    };
    for (const QByteArray& message : cases) {
        EXPECT_FALSE(whileServing([&] {
            // InstanceActivation::request() takes just the folder, so other text has to be sent
            // over the socket directly.
            return sendToLocalSocket(path, message, QByteArrayLiteral("ok\n"), 3s);
        })) << message.left(20).toStdString();
    }
    EXPECT_EQ(activated, 0);
    // The server still answers a proper request afterwards.
    EXPECT_TRUE(whileServing([&] { return InstanceActivation::request(folder.path()); }));
}

TEST(InstanceActivationTest, AnotherUserCannotActivateEvenWhereTheSocketIsReachable)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running a client as another user needs root";
    const test::TemporaryFolder folder;
    // Open the folder up so only the server's own check stands between the other user and it.
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);
    InstanceActivationServer server;
    int activated = 0;
    QObject::connect(&server, &InstanceActivationServer::activationRequested, [&] { ++activated; });
    ASSERT_TRUE(server.listen(folder.path()));
    const QByteArray path = QFile::encodeName(InstanceActivation::socketPath(folder.path()));
    // Connecting to a Unix socket needs write permission on it, and reaching it needs search
    // permission on the folder. Both are granted so that a refusal cannot come from the file
    // system.
    ASSERT_EQ(::chmod(path.constData(), 0777), 0);

    const auto otherUser = [&] {
        // A process of its own is needed because changing the user affects the whole process, and
        // the server must keep its identity. The group is changed first, as the right to do so is
        // lost with the user id.
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(3);
            ::_exit(InstanceActivation::request(folder.path()) ? 0 : 1);
        }
        // waitpid() blocks until the child ends, so this must run off the serving thread. Exit
        // status 0 stands for an activation, 1 for none and 3 for an identity that could not be
        // changed; a child killed by a signal has no exit status, hence the WIFEXITED test.
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    EXPECT_FALSE(whileServing(otherUser));
    EXPECT_EQ(activated, 0);
}

TEST(InstanceActivationTest, ARequestIsAnsweredByTheHandlerOfItsType)
{
    const test::TemporaryFolder folder;
    InstanceActivationServer server;
    int activated = 0;
    QObject::connect(&server, &InstanceActivationServer::activationRequested, [&] { ++activated; });
    QList<QJsonObject> echoed;
    server.setHandler(QStringLiteral("echo"),
                      [&](const QJsonObject& body, InstanceActivationServer::Reply reply) {
                          // Keeps the body as received, so that the check below can show it
                          // arrived unchanged and just once.
                          echoed.append(body);
                          reply({.type = QStringLiteral("echoed"), .body = body});
                      });
    // A handler may answer once its work is done, after it has returned.
    server.setHandler(
        QStringLiteral("later"), [&](const QJsonObject&, InstanceActivationServer::Reply reply) {
            // The reply is captured by copy, since the handler's parameter is gone when the timer
            // fires. With the server as context, the call is dropped if the server is destroyed
            // first.
            QTimer::singleShot(0, &server, [reply] { reply({.type = QStringLiteral("done")}); });
        });
    ASSERT_TRUE(server.listen(folder.path()));
    const QJsonObject body{{QStringLiteral("url"), QStringLiteral("https://example.org/a")},
                           {QStringLiteral("size"), 3}};

    EXPECT_EQ(exchangeWhileServing(folder.path(), {.type = QStringLiteral("echo"), .body = body}),
              InstanceMessage({.type = QStringLiteral("echoed"), .body = body}));
    EXPECT_EQ(exchangeWhileServing(folder.path(), {.type = QStringLiteral("later")}),
              InstanceMessage({.type = QStringLiteral("done")}));
    // A type without a handler is still answered, with the unsupported type and the name that was
    // asked for, so the client need not wait for its timeout.
    EXPECT_EQ(exchangeWhileServing(folder.path(), {.type = QStringLiteral("unknown")}),
              InstanceMessage({.type = InstanceActivationServer::kUnsupportedType,
                               .body = {{QStringLiteral("type"), QStringLiteral("unknown")}}}));
    EXPECT_EQ(echoed, QList<QJsonObject>{body});
    // The activation message still works beside them, and requests never activate.
    EXPECT_EQ(activated, 0);
    EXPECT_TRUE(whileServing([&] { return InstanceActivation::request(folder.path()); }));
    EXPECT_EQ(activated, 1);
}

TEST(InstanceActivationTest, OversizedOrMalformedFramesAreRefusedAndServingGoesOn)
{
    const test::TemporaryFolder folder;
    InstanceActivationServer server;
    int activated = 0;
    int handled = 0;
    QObject::connect(&server, &InstanceActivationServer::activationRequested, [&] { ++activated; });
    server.setHandler(QStringLiteral("ping"), [&](const QJsonObject&, InstanceActivationServer::Reply reply) {
        ++handled;
        reply({.type = QStringLiteral("pong")});
    });
    ASSERT_TRUE(server.listen(folder.path()));
    const QString path = InstanceActivation::socketPath(folder.path());
    // Builds a frame by hand so that the header can disagree with the payload. By default it
    // announces the true size, so the 9 bytes of the activation line get a big-endian 9; passing
    // 0xFFFFFFFF with "{}" announces 4294967295 bytes and sends 2.
    const auto framed = [](const QByteArray& payload, qint64 announced = -1) {
        QByteArray header(InstanceFrame::kHeaderBytes, '\0');
        qToBigEndian<quint32>(quint32(announced < 0 ? payload.size() : announced), header.data());
        return header + payload;
    };
    const QByteArray ping = InstanceFrame::encode({.type = QStringLiteral("ping")});

    // Covers sizes over the limit, by one byte and by far, a payload cut off in the middle, a
    // version other than 1, and two well-formed frames sent together.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"announced past the limit", framed(QByteArray(InstanceFrame::kMaxPayloadBytes + 1, ' '))},
        {"announced far past the limit", framed("{}", 0xFFFFFFFFLL)},
        {"not JSON", framed("{\"version\":1,\"type\":")},
        {"another version", framed(R"({"version":9,"type":"ping","body":{}})")},
        {"a second request after the first", ping + ping},
        {"the activation line inside a frame", framed("activate\n")},
    };
    for (const auto& refused : cases) {
        const std::optional<QByteArray> reply = answerWhileServing<std::optional<QByteArray>>(
            [&] { return exchangeOnLocalSocket(path, refused.bytes, 1 << 20, 5s); });
        // No reply and an empty one both count as a refusal; any byte sent back fails the case.
        EXPECT_TRUE(!reply || reply->isEmpty()) << refused.name;
    }
    // Stays 0 although ping + ping begins with a valid request: the extra frame makes the server
    // refuse the first one as well.
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(activated, 0);
    // Still serving, both kinds.
    EXPECT_EQ(exchangeWhileServing(folder.path(), {.type = QStringLiteral("ping")}),
              InstanceMessage{.type = QStringLiteral("pong")});
    EXPECT_TRUE(whileServing([&] { return InstanceActivation::request(folder.path()); }));
}

TEST(InstanceActivationTest, AnotherUsersRequestIsNotHandled)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running a client as another user needs root";
    const test::TemporaryFolder folder;
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);
    InstanceActivationServer server;
    int handled = 0;
    server.setHandler(QStringLiteral("ping"), [&](const QJsonObject&, InstanceActivationServer::Reply reply) {
        ++handled;
        reply({.type = QStringLiteral("pong")});
    });
    ASSERT_TRUE(server.listen(folder.path()));
    ASSERT_EQ(::chmod(QFile::encodeName(InstanceActivation::socketPath(folder.path())).constData(), 0777), 0);

    const auto asUser = [&](uid_t user) {
        // Returns the client as a closure for whileServing() to run later. user is copied because
        // the parameter ends when asUser returns, while folder lives as long as the test.
        return [&, user] {
            const pid_t child = ::fork();
            if (child == 0) {
                if (::setgid(user) != 0 || ::setuid(user) != 0)
                    ::_exit(3);
                // Made in the child after the switch, so the connection carries the new user's
                // identity.
                const auto reply = InstanceFrame::exchange(InstanceActivation::socketPath(folder.path()),
                                                           {.type = QStringLiteral("ping")}, 3s);
                ::_exit(reply && reply->type == QStringLiteral("pong") ? 0 : 1);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        };
    };
    EXPECT_FALSE(whileServing(asUser(65534)));
    EXPECT_EQ(handled, 0);
    // The same request from this user is answered, so the refusal above was the user's.
    EXPECT_TRUE(whileServing(asUser(::geteuid())));
    EXPECT_EQ(handled, 1);
}

} // namespace
} // namespace tessary
