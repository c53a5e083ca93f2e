/*
 * Tests the X server and window manager helpers on real processes, mostly by asking X utilities
 * what a display shows. The first test looks at the shared server, which has to be set before the
 * tests run; the others start servers of their own and rely on scope to stop them.
 */
#include "support/XServer.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>

namespace tessary::test {
namespace {

// Runs an X utility against a server and answers its standard output.
QString run(const XServer& server, const QString& program, const QStringList& arguments)
{
    // The checks here are EXPECTs, so after a failure the caller still gets whatever output there
    // was, possibly none.
    QProcess process;
    process.setProcessEnvironment(server.processEnvironment());
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(20000)) << program.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << ": "
                                     << process.readAllStandardError().toStdString();
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

TEST(XServerTest, TheApplicationRunsOnItsOwnServer)
{
    ASSERT_NE(XServer::shared(), nullptr);
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    EXPECT_EQ(qEnvironmentVariable("DISPLAY"), XServer::shared()->display());
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // Qt gives the geometry in device-independent pixels, so this also needs a scale factor of 1.
    EXPECT_EQ(screen->geometry().size(), QSize(XServer::shared()->width(), XServer::shared()->height()));
}

TEST(XServerTest, ServersAreSeparateAndHaveCompositeAndRandR)
{
    // The size differs from the default 1280x800, so the dimensions checked below show that the
    // options reached the server.
    const XServer first(XServer::Options{.width = 640, .height = 480});
    const XServer second;
    EXPECT_NE(first.display(), second.display());
    EXPECT_NE(first.display(), XServer::shared()->display());

    const QString info = run(first, QStringLiteral("xdpyinfo"), {QStringLiteral("-queryExtensions")});
    EXPECT_TRUE(info.contains(QStringLiteral("dimensions:    640x480 pixels"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("Composite"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("RANDR"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("MIT-SHM"))) << info.toStdString();
}

TEST(XServerTest, StoppingTheServerEndsItsProcess)
{
    pid_t pid = -1;
    {
        const XServer server;
        pid = server.pid();
        // Signal 0 delivers nothing and just tests that the process exists.
        ASSERT_EQ(::kill(pid, 0), 0);
    }
    // Its display number may already serve another test's server, so the process itself is checked.
    errno = 0;
    EXPECT_EQ(::kill(pid, 0), -1);
    // A process that has ended but not been reaped still accepts signal 0, so ESRCH shows that the
    // child was also waited for.
    EXPECT_EQ(errno, ESRCH);
}

TEST(XServerTest, WindowManagerAnnouncesItselfAndLeavesWhenStopped)
{
    const XServer server;
    // Each call runs xprop again, so the answer is the state at that moment.
    const auto supportingWindow = [&] {
        return run(server, QStringLiteral("xprop"),
                   {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
    };
    EXPECT_FALSE(supportingWindow().contains(QStringLiteral("window id #")))
        << supportingWindow().toStdString();
    {
        // The inner scope stops this manager before the second one starts on the same server.
        const WindowManager manager(server);
        EXPECT_TRUE(supportingWindow().contains(QStringLiteral("window id #")))
            << supportingWindow().toStdString();
        const QString supported =
            run(server, QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTED")});
        EXPECT_TRUE(supported.contains(QStringLiteral("_NET_CLIENT_LIST_STACKING")))
            << supported.toStdString();
    }
    // A second manager on the same server comes up after the first has gone.
    const WindowManager again(server);
}

} // namespace
} // namespace tessary::test
