#include "support/WaylandSession.h"
#include "support/XServer.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace {

bool listingTests(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0)
            return true;
    }
    return false;
}

} // namespace

// Leaks inside system libraries, out of the tests' reach: x265 keeps a few blocks from every encoder
// it opens (the HEIC fixtures open one), the D-Bus client library keeps the buffers of its
// process-wide connection (opened by Qt's accessibility bridge on X11) until the process ends, and Qt
// Multimedia loses the window resources of every video widget shown and, in its FFmpeg backend, a few
// option dictionaries of every movie opened. On Wayland the client library keeps the proxies of the
// globals that Qt's Wayland platform never destroys at exit, and Qt's Wayland clipboard never deletes
// the content it was given (its data source does not own it); only there is the clipboard's content
// left out of the check. GLib keeps a few blocks of every Secret Service proxy it opens (stacks end in its
// own frames).
extern "C" const char* __lsan_default_suppressions()
{
    if (std::getenv("TESSARY_TEST_WAYLAND") != nullptr)
        return "leak:libx265.so\nleak:libdbus-1.so\nleak:libQt6Multimedia.so\nleak:libavutil.so\n"
               "leak:libwayland-client.so\nleak:tessary::SystemClipboard::write\nleak:QMimeData::setData\n";
    return "leak:libx265.so\nleak:libdbus-1.so\nleak:libQt6Multimedia.so\nleak:libavutil.so\n"
           "leak:libglib-2.0.so\n";
}

// Qt's text and locale services expect an application object; a widgets one also lets tests draw text
// and drive windows. Executables marked as needing a display get a private X server started before the
// application connects, those marked as needing a Wayland desktop a private compositor with its portal
// and session bus; the others run on the offscreen platform.
int main(int argc, char** argv)
{
    std::unique_ptr<tessary::test::XServer> display;
    std::unique_ptr<tessary::test::WaylandSession> wayland;
    if (!qEnvironmentVariableIsEmpty("TESSARY_TEST_WAYLAND") && !listingTests(argc, argv)) {
        wayland = std::make_unique<tessary::test::WaylandSession>();
        tessary::test::WaylandSession::setShared(wayland.get());
        const QProcessEnvironment environment = wayland->processEnvironment();
        for (const QString& name : {QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("WAYLAND_DISPLAY"),
                                    QStringLiteral("XDG_SESSION_TYPE"),
                                    QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("SWAYSOCK")})
            qputenv(name.toLatin1().constData(), environment.value(name).toLocal8Bit());
        qunsetenv("DISPLAY");
        qputenv("QT_QPA_PLATFORM", "wayland");
        qputenv("QT_WAYLAND_DISABLE_WINDOWDECORATION", "1");
    } else {
        // Never the desktop the tests were started from: elsewhere the session is the private X server's.
        qunsetenv("WAYLAND_DISPLAY");
        qputenv("XDG_SESSION_TYPE", "x11");
        // Without a session bus, D-Bus would start one through the X server (autolaunch) the first time Qt's
        // accessibility bridge asks for it, and that start can hang the test; tests that need a bus start
        // their own, so here a bus that is not there fails at once.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tessary-tests-start-their-own-bus");
        if (!qEnvironmentVariableIsEmpty("TESSARY_TEST_DISPLAY") && !listingTests(argc, argv)) {
            display = std::make_unique<tessary::test::XServer>();
            tessary::test::XServer::setShared(display.get());
            qputenv("DISPLAY", display->display().toLocal8Bit());
            qputenv("QT_QPA_PLATFORM", "xcb");
        } else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
        // ctest counts a run as skipped by this line alone, so a failure can never pass for a skip.
        const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
        if (run.skipped_test_count() > 0 && run.successful_test_count() == 0 && run.failed_test_count() == 0)
            std::fputs("Every selected test was skipped.\n", stdout);
    }
    return result;
}
