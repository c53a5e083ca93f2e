/*
 * Tests a login item kept as a desktop entry in an autostart folder: how a program path is quoted
 * into the Exec line, how registering and unregistering change the entry, and which state is read
 * back from it. The autostart folder lies below a temporary folder owned by the fixture, so no
 * real login item is touched. Tests either let the service write the entry or plant one with
 * writeEntry, then compare the state the service reports with what is on disk.
 */
#include "core/startup/LoginItemService.h"

#include "platform/common/Error.h"
#include "support/QtPrinting.h"
#include "support/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace tessary;
using namespace tessary::test;

namespace {

class LoginItemServiceTest : public ::testing::Test {
protected:
    // Each call builds a new service over the same folder, so what two of them share is the entry
    // on disk.
    LoginItemService service(const QString& executable = QStringLiteral("/opt/Tessary/tessary")) const
    {
        return LoginItemService(
            {.autostartFolder = folder.file(QStringLiteral("autostart")), .executable = executable});
    }

    void writeEntry(const QByteArray& content) const
    {
        // Opening a QFile for writing creates the file but not its folder, so the folder has to
        // come first.
        QDir().mkpath(folder.file(QStringLiteral("autostart")));
        QFile file(service().entryPath());
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    TemporaryFolder folder;
};

TEST_F(LoginItemServiceTest, TheExecLineStartsExactlyThisProgramWhateverItsPathHoldsInIt)
{
    // Each path from the second on holds characters with a meaning in an Exec line: a space,
    // quotes, a dollar sign with backticks, a backslash and a percent sign.
    const QString paths[] = {
        QStringLiteral("/usr/bin/tessary"),         QStringLiteral("/home/ann/My Apps/tessary"),
        QStringLiteral("/opt/\"quoted\"/tessary"),  QStringLiteral("/opt/$HOME/`id`/tessary"),
        QStringLiteral("/opt/back\\slash/tessary"), QStringLiteral("/opt/100%u/tessary"),
    };
    for (const QString& path : paths) {
        const QString exec = LoginItemService::execValue(path);
        // Reading the program back must undo the quoting exactly. For the path with %u, a doubled
        // percent passes the pattern below, while a single one after the 0 would match it.
        EXPECT_EQ(LoginItemService::execProgram(exec), path) << exec.toStdString();
        // Field codes a launcher would expand never appear unescaped.
        EXPECT_FALSE(exec.contains(QRegularExpression(QStringLiteral("(^|[^%])%[a-zA-Z]"))))
            << exec.toStdString();
    }
    // The round trip alone would also pass if writing and reading shared a mistake, so one written
    // form is fixed here.
    EXPECT_EQ(LoginItemService::execValue(QStringLiteral("/opt/My Apps/tessary")),
              QStringLiteral("\"/opt/My Apps/tessary\""));
}

TEST_F(LoginItemServiceTest, RegisteringWritesTheEntryAndUnregisteringRemovesIt)
{
    LoginItemService login = service();
    EXPECT_EQ(login.status(), LoginItemStatus::notRegistered);
    login.registerItem();
    EXPECT_EQ(login.status(), LoginItemStatus::enabled);
    QFile file(login.entryPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    EXPECT_TRUE(content.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(content.contains("\nExec=\"/opt/Tessary/tessary\"\n"));
    EXPECT_TRUE(content.contains("\nType=Application\n"));
    // Hidden files are listed too, so a leftover with a leading dot would also show.
    EXPECT_EQ(QDir(folder.file(QStringLiteral("autostart"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QString(LoginItemService::kEntryName)})
        << "no temporary file is left";

    login.unregister();
    EXPECT_FALSE(QFile::exists(login.entryPath()));
    EXPECT_EQ(login.status(), LoginItemStatus::notRegistered);
    // With no entry left, a second call must return without throwing.
    login.unregister();
}

TEST_F(LoginItemServiceTest, TheEntryOnDiskGivesTheState)
{
    struct Case {
        const char* name;
        QByteArray content;
        LoginItemStatus status;
    };
    // The program must match and Exec must stand in the [Desktop Entry] group, otherwise the state
    // is notFound. Only for a matching entry do the two off switches turn enabled into
    // requiresApproval.
    const Case cases[] = {
        {"ours", "[Desktop Entry]\nType=Application\nExec=\"/opt/Tessary/tessary\"\n",
         LoginItemStatus::enabled},
        {"ours, unquoted with arguments", "[Desktop Entry]\nExec=/opt/Tessary/tessary --hidden\n",
         LoginItemStatus::enabled},
        {"switched off by the desktop", "[Desktop Entry]\nExec=/opt/Tessary/tessary\nHidden=true\n",
         LoginItemStatus::requiresApproval},
        {"switched off in GNOME",
         "[Desktop Entry]\nExec=/opt/Tessary/tessary\nX-GNOME-Autostart-enabled=false\n",
         LoginItemStatus::requiresApproval},
        {"another program", "[Desktop Entry]\nExec=/usr/bin/other-tessary\n", LoginItemStatus::notFound},
        {"another copy of this one", "[Desktop Entry]\nExec=/usr/bin/tessary\n", LoginItemStatus::notFound},
        {"Exec in another group", "[Desktop Action x]\nExec=/opt/Tessary/tessary\n",
         LoginItemStatus::notFound},
        {"not an entry", "\x89PNG\r\n", LoginItemStatus::notFound},
        {"an unterminated quote", "[Desktop Entry]\nExec=\"/opt/Tessary/tessary\n",
         LoginItemStatus::notFound},
    };
    for (const Case& c : cases) {
        // WriteOnly truncates the file, so each case replaces the whole entry of the one before.
        writeEntry(c.content);
        EXPECT_EQ(service().status(), c.status) << c.name;
    }
}

TEST_F(LoginItemServiceTest, AForeignEntryIsReplacedByRegisteringButNeverRemoved)
{
    writeEntry("[Desktop Entry]\nExec=/usr/bin/other\n");
    LoginItemService login = service();
    login.unregister();
    EXPECT_TRUE(QFile::exists(login.entryPath()));
    login.registerItem();
    EXPECT_EQ(login.status(), LoginItemStatus::enabled);
}

TEST_F(LoginItemServiceTest, AnAutostartPlaceThatIsNoFolderFailsWithAMessage)
{
    // A plain file takes the name of the autostart folder, so no entry can be created below it.
    QFile blocker(folder.file(QStringLiteral("autostart")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    LoginItemService login = service();
    // An entry that cannot exist counts as notRegistered; notFound is kept for an entry that is
    // there but does not start this program.
    EXPECT_EQ(login.status(), LoginItemStatus::notRegistered);
    try {
        login.registerItem();
        FAIL() << "registered into a file";
    } catch (const Error& error) {
        EXPECT_FALSE(error.message().isEmpty());
    }
    EXPECT_EQ(login.status(), LoginItemStatus::notRegistered);
}

} // namespace
