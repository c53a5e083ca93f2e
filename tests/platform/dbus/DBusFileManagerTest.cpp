/*
 * Checks how a file manager client shows a file over D-Bus and opens a folder through the
 * desktop's own opener. Each D-Bus test has a private bus, with a fake service on it or none, and
 * the folder test runs with a redirected environment and a script as the folder program. The calls
 * answer through callbacks, which two helpers turn into a returned optional by waiting.
 * Connections are registered process-wide under a name, so each test drops its own at the end.
 */
#include "platform/dbus/DBusFileManager.h"

#include "support/EventLoop.h"
#include "support/PrivateBus.h"
#include "support/QtPrinting.h"
#include "support/TemporaryFolder.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace tessary {
namespace {

// A file manager on the bus that records what it was asked to show.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // Appended to on each call, so a repeated request would show up as an extra entry.
    QStringList shown;
    QString startupId;

public slots:
    // Exported as a D-Bus method under this very name and these argument types, so renaming the
    // slot or changing its parameters breaks the match with the caller.
    void ShowItems(const QStringList& uris, const QString& startup)
    {
        shown << uris;
        startupId = startup;
    }
};

// Empty if no answer came within the wait. An empty optional equals neither true nor false, so a
// callback that never runs fails either expectation.
std::optional<bool> showItem(FileManager& fileManager, const QString& path)
{
    std::optional<bool> answer;
    fileManager.showItem(path, [&](bool shown) { answer = shown; });
    test::waitUntil([&] { return answer.has_value(); });
    return answer;
}

TEST(DBusFileManager, AsksTheFileManagerOnTheBusToShowTheFile)
{
    const test::PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    // Service and client use separate named connections, so the request really travels over the
    // bus.
    QDBusConnection service = QDBusConnection::connectToBus(bus.address(), QStringLiteral("service"));
    FakeFileManager fake;
    // The object is registered before the name is claimed, so whoever finds the service also finds
    // the object.
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fake,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    DBusFileManager fileManager(QDBusConnection::connectToBus(bus.address(), QStringLiteral("client")));
    EXPECT_EQ(showItem(fileManager, QStringLiteral("/home/some one/Pictures/shot #1.png")), true);
    // The path arrives as a percent-encoded URL: the space becomes %20 and "#" becomes %23. A bare
    // "#" would start a fragment and cut the file name to "shot ".
    EXPECT_EQ(fake.shown, QStringList{QStringLiteral("file:///home/some%20one/Pictures/shot%20%231.png")});
    EXPECT_EQ(fake.startupId, QString());

    // The next test asks for "client" on another bus; with the name still registered it would be
    // given this old connection.
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    QDBusConnection::disconnectFromBus(QStringLiteral("service"));
}

TEST(DBusFileManager, AnswersNoWhenNoFileManagerOrNoBusIsThere)
{
    const test::PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    // The bus works, but nobody owns the file manager's name on it.
    DBusFileManager withoutService(QDBusConnection::connectToBus(bus.address(), QStringLiteral("client")));
    EXPECT_EQ(showItem(withoutService, QStringLiteral("/tmp/a.png")), false);

    // Here the connection itself fails. The answer still has to be a plain false, given through
    // the callback.
    DBusFileManager withoutBus(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                             QStringLiteral("nowhere")));
    EXPECT_EQ(showItem(withoutBus, QStringLiteral("/tmp/a.png")), false);
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}

// The desktop's opener runs in a home of the test's own: its settings name the programs, and no desktop
// session or browser stands in for a missing one. The environment is put back afterwards.
class OpenerHome {
public:
    // Of the folders named here, "none" is never created, so system-wide program lists are not
    // found. The browser is the command "false", which does nothing but fail.
    OpenerHome()
    {
        set("XDG_CONFIG_HOME", folder.file(QStringLiteral("config")));
        set("XDG_DATA_HOME", folder.file(QStringLiteral("data")));
        set("XDG_CONFIG_DIRS", folder.file(QStringLiteral("none")));
        set("XDG_DATA_DIRS", folder.file(QStringLiteral("none")));
        set("BROWSER", QStringLiteral("false"));
        // The opener asks for programs of the desktop only where a display is named.
        set("DISPLAY", QStringLiteral(":0"));
        for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID", "WAYLAND_DISPLAY"})
            set(name, std::nullopt);
        // write() does not create folders, so those for the desktop entry and the settings must
        // exist beforehand.
        QDir().mkpath(folder.file(QStringLiteral("data/applications")));
        QDir().mkpath(folder.file(QStringLiteral("config")));
    }
    ~OpenerHome()
    {
        // Undone in reverse, so if a variable were set twice its oldest value would be restored
        // last.
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            // An empty optional means the variable did not exist, which is not the same as
            // existing with an empty value.
            if (it->second)
                qputenv(it->first, *it->second);
            else
                qunsetenv(it->first);
        }
    }

    // Makes a program that notes what it was asked to open the desktop's choice for folders.
    QString installFolderProgram() const
    {
        const QString noted = folder.file(QStringLiteral("opened.txt"));
        const QString script = folder.file(QStringLiteral("folders.sh"));
        // printf '%s' adds no line break, so the file holds exactly the argument. The path stands
        // in single quotes for the shell and so must not contain one.
        write(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + noted.toUtf8() + "'\n");
        // A newly written file is not executable, and the desktop entry starts the script
        // directly.
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        write(folder.file(QStringLiteral("data/applications/folders.desktop")),
              "[Desktop Entry]\nType=Application\nName=Folders\nExec=" + script.toUtf8() +
                  " %u\nMimeType=inode/directory;\n");
        // Refers to the entry by its file name under data/applications, both for the folder type
        // and for file: URLs, so either way of looking up the program ends at the script.
        write(folder.file(QStringLiteral("config/mimeapps.list")),
              "[Default "
              "Applications]\ninode/directory=folders.desktop\nx-scheme-handler/file=folders.desktop\n");
        return noted;
    }

    test::TemporaryFolder folder;

private:
    void set(const char* name, const std::optional<QString>& value)
    {
        // Saved before the change. Only the pointer to the name is kept, so names must be string
        // literals or live as long as this object.
        saved.emplace_back(name,
                           qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        if (value)
            qputenv(name, value->toUtf8());
        else
            qunsetenv(name);
    }
    static void write(const QString& path, const QByteArray& content)
    {
        QFile file(path);
        // A failed assertion only returns from this function, which has to be void for that; the
        // test itself goes on. The file is closed on return, before anything runs or reads it.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    std::vector<std::pair<const char*, std::optional<QByteArray>>> saved;
};

std::optional<bool> openFolder(FileManager& fileManager, const QString& path)
{
    std::optional<bool> answer;
    fileManager.openFolder(path, [&](bool opened) { answer = opened; });
    // The opener is a script that starts others: slow on a loaded machine, never a reason to fail.
    test::waitUntil([&] { return answer.has_value(); }, std::chrono::minutes(5));
    return answer;
}

TEST(DBusFileManager, OpensAFolderThroughTheDesktopsProgramAndSaysWhenThereIsNone)
{
    // Must exist before the opener is started, because a child process takes its environment from
    // this one at that moment.
    const OpenerHome home;
    const QString folder = home.folder.file(QStringLiteral("some folder #1"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Patient beyond any run: the answer is the opener's exit.
    DBusFileManager fileManager(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                              QStringLiteral("nowhere")),
                                std::chrono::hours(1));

    // Asked before the program is installed: the same home first has no handler for folders and
    // then has one.
    EXPECT_EQ(openFolder(fileManager, folder), false) << "no program opens folders";

    const QString noted = home.installFolderProgram();
    EXPECT_EQ(openFolder(fileManager, folder), true);
    QFile asked(noted);
    ASSERT_TRUE(asked.open(QIODevice::ReadOnly));
    // The script received the encoded form, with the folder name as "some%20folder%20%231".
    EXPECT_EQ(QString::fromUtf8(asked.readAll()), QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded));
    QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}

} // namespace
} // namespace tessary

#include "DBusFileManagerTest.moc"
