#include "app/shell/InstanceActivation.h"

#include "platform/posix/LocalSocket.h"
#include "support/EventLoop.h"
#include "support/TemporaryFolder.h"

#include <QFile>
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
    std::future<bool> result = std::async(std::launch::async, client);
    EXPECT_TRUE(test::waitUntil([&] { return result.wait_for(0s) == std::future_status::ready; }));
    return result.get();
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
    EXPECT_TRUE(whileServing([&] { return InstanceActivation::request(folder.path()); }));
    EXPECT_EQ(activated, 2);
}

TEST(InstanceActivationTest, NobodyListeningIsNoActivation)
{
    const test::TemporaryFolder folder;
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

    const QByteArray cases[] = {
        QByteArrayLiteral("activatE\n"),
        QByteArrayLiteral("quit\n"),
        QByteArrayLiteral("activate\nactivate\n"),
        QByteArray(4096, 'a'),
    };
    for (const QByteArray& message : cases) {
        EXPECT_FALSE(whileServing([&] {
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
    ASSERT_EQ(::chmod(path.constData(), 0777), 0);

    const auto otherUser = [&] {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(3);
            ::_exit(InstanceActivation::request(folder.path()) ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    EXPECT_FALSE(whileServing(otherUser));
    EXPECT_EQ(activated, 0);
}

} // namespace
} // namespace tessary
