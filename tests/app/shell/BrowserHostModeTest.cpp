#include "app/shell/TessaryHome.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

namespace tessary {
namespace {

// The real executable started the way the browser starts its native-messaging host.
struct HostRun {
    int status = -1;
    QProcess::ExitStatus exit = QProcess::CrashExit;
    QByteArray output;
    QString errors;
};

HostRun runHost(const test::TessaryHome& home, const QStringList& arguments)
{
    QProcessEnvironment environment = home.environment();
    // No display of any kind, and Qt told to use X: a process that made a widget or an application object
    // here would end at once with Qt's own error instead of the host's answer.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(home.path());
    process.start(QStringLiteral(TESSARY_EXECUTABLE), arguments);
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(60000));
    return {.status = process.exitCode(),
            .exit = process.exitStatus(),
            .output = process.readAllStandardOutput(),
            .errors = QString::fromLocal8Bit(process.readAllStandardError()).trimmed()};
}

TEST(BrowserHostModeTest, TheHostAnswersWithoutADisplayAndTouchesNothingOfTheApplication)
{
    const test::TessaryHome home;
    const QStringList cases[] = {
        {QStringLiteral("--chrome-native-host"), QStringLiteral("chrome-extension://abcdefghijklmnop/")},
        {QStringLiteral("--chrome-native-host")},
        // The host wins wherever its argument is.
        {QStringLiteral("--profile-library"), home.path(), QStringLiteral("--chrome-native-host")},
    };
    for (const QStringList& arguments : cases) {
        const HostRun run = runHost(home, arguments);
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(run.exit, QProcess::NormalExit);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors,
                  QStringLiteral("The browser extension host is not part of this build of Tessary yet."));
        // Standard output is the browser's message channel: nothing else may go there.
        EXPECT_TRUE(run.output.isEmpty());
    }
    EXPECT_FALSE(QFileInfo::exists(home.dataFolder()));
    EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("config"))));
}

} // namespace
} // namespace tessary
