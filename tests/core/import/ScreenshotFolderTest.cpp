/*
 * Points XDG_CONFIG_HOME at a temporary folder holding a user-dirs.dirs file and checks that the
 * screenshot folder follows the pictures folder named there.
 */
#include "core/import/ScreenshotFolder.h"

#include "support/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace tessary {
namespace {

TEST(ScreenshotFolderTest, IsScreenshotsInThePicturesFolderTheUserDirsName)
{
    test::TemporaryFolder config;
    QFile dirs(config.file(QStringLiteral("user-dirs.dirs")));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    dirs.close();
    const bool hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    const QString folder = systemScreenshotFolder();
    // Put back before the expectation, and unset rather than left empty if it was absent, so that
    // later tests see the environment unchanged.
    if (hadConfig)
        qputenv("XDG_CONFIG_HOME", previous);
    else
        qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(folder, QDir::homePath() + QStringLiteral("/Bilder/Screenshots"));
}

} // namespace
} // namespace tessary
