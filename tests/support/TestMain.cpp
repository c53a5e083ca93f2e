#include "support/XServer.h"

#include <QApplication>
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
// option dictionaries of every movie opened.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libx265.so\nleak:libdbus-1.so\nleak:libQt6Multimedia.so\nleak:libavutil.so\n";
}

// Qt's text and locale services expect an application object; a widgets one also lets tests draw text
// and drive windows. Executables marked as needing a display get a private X server started before the
// application connects; the others run on the offscreen platform.
int main(int argc, char** argv)
{
    std::unique_ptr<tessary::test::XServer> display;
    if (!qEnvironmentVariableIsEmpty("TESSARY_TEST_DISPLAY") && !listingTests(argc, argv)) {
        display = std::make_unique<tessary::test::XServer>();
        tessary::test::XServer::setShared(display.get());
        qputenv("DISPLAY", display->display().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
