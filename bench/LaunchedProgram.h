#pragma once

// What the benchmarks that launch the real executable share: a desktop session to run it in (a private
// X server and session bus), a private home for each launch, a way to end it, and the marked fixture
// libraries made by tessary-fixture-library. TESSARY_FIXTURE_TOOL names the tool.
#include "support/PrivateBus.h"
#include "support/XServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <xcb/xcb.h>

extern char** environ;

namespace tessary::bench {

// An atom of the X server, or XCB_ATOM_NONE.
inline xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

// A window's UTF-8 title (_NET_WM_NAME), empty when it has none.
inline std::string windowTitle(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t netWMName,
                               xcb_atom_t utf8)
{
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, netWMName, utf8, 0, 256), nullptr);
    std::string title;
    if (reply != nullptr)
        title.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                     size_t(xcb_get_property_value_length(reply)));
    std::free(reply);
    return title;
}

inline double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readLine().split(' ').value(0).toDouble() : -1;
}

// A private home: the data, settings and cache folders of a user, as TessaryHome makes for the tests.
struct Home {
    QTemporaryDir folder;

    std::vector<std::string> environment(const QString& display, const QString& bus) const
    {
        std::vector<std::string> result;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view text(*entry);
            if (text.starts_with("DISPLAY=") || text.starts_with("HOME=") ||
                text.starts_with("XDG_DATA_HOME=") || text.starts_with("XDG_CONFIG_HOME=") ||
                text.starts_with("XDG_CACHE_HOME=") || text.starts_with("QT_QPA_PLATFORM=") ||
                text.starts_with("DBUS_SESSION_BUS_ADDRESS=") || text.starts_with("TESSARY_STARTUP_MARK="))
                continue;
            result.emplace_back(text);
        }
        const std::string home = folder.path().toStdString();
        result.push_back("DISPLAY=" + display.toStdString());
        result.push_back("HOME=" + home);
        result.push_back("XDG_DATA_HOME=" + home + "/data");
        result.push_back("XDG_CONFIG_HOME=" + home + "/config");
        result.push_back("XDG_CACHE_HOME=" + home + "/cache");
        result.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.toStdString());
        result.push_back("TESSARY_STARTUP_MARK=1");
        return result;
    }
};

// What a desktop session gives the programs it starts: an X server and a session bus.
struct Desktop {
    test::XServer server{test::XServer::Options{.width = 1920, .height = 1080}};
    test::PrivateBus bus;
};

// Asks the process to quit, as the session does at log-out; kills it if it does not within 30 s.
inline void endProcess(pid_t pid)
{
    using namespace std::chrono_literals;
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(5ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// The count captures the environment variable asks for, or fallback.
inline int fixtureCount(const char* variable, int fallback)
{
    bool ok = false;
    const int count = qEnvironmentVariableIntValue(variable, &ok);
    return ok && count > 0 ? count : fallback;
}

// The fixture library of count captures, built once into the folder keepVariable names (or a temporary
// one) and reused by later runs. The tool saves every capture durably; it runs under eatmydata where
// that is installed, which only spares the build of the fixture its fsyncs.
inline QString fixtureLibrary(const char* keepVariable, int count)
{
    static QTemporaryDir temporary;
    const QString keep = qEnvironmentVariable(keepVariable, temporary.path());
    const QString folder = QDir(keep).filePath(QStringLiteral("fixture-%1").arg(count));
    const QString builtMarker = folder + QStringLiteral(".built");
    if (QFileInfo::exists(builtMarker))
        return folder;
    QDir(folder).removeRecursively();
    QDir().mkpath(keep);
    const QString eatmydata = QStandardPaths::findExecutable(QStringLiteral("eatmydata"));
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    const QStringList arguments{folder, QString::number(count)};
    const auto started = std::chrono::steady_clock::now();
    if (eatmydata.isEmpty()) {
        std::fprintf(stderr, "eatmydata is not installed: the fixture is built with every fsync\n");
        tool.start(QStringLiteral(TESSARY_FIXTURE_TOOL), arguments);
    } else {
        tool.start(eatmydata, QStringList{QStringLiteral(TESSARY_FIXTURE_TOOL)} + arguments);
    }
    if (!tool.waitForFinished(-1) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        throw std::runtime_error("the fixture tool failed");
    std::fprintf(stderr, "built a fixture of %d captures in %.1f s\n", count,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    QFile(builtMarker).open(QIODevice::WriteOnly);
    return folder;
}

} // namespace tessary::bench
