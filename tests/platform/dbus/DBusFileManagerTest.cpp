#include "platform/dbus/DBusFileManager.h"

#include "support/EventLoop.h"
#include "support/PrivateBus.h"
#include "support/QtPrinting.h"

#include <QDBusConnection>
#include <QStringList>
#include <gtest/gtest.h>
#include <optional>

namespace tessary {
namespace {

// A file manager on the bus that records what it was asked to show.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
    QString startupId;

public slots:
    void ShowItems(const QStringList& uris, const QString& startup)
    {
        shown << uris;
        startupId = startup;
    }
};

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
    QDBusConnection service = QDBusConnection::connectToBus(bus.address(), QStringLiteral("service"));
    FakeFileManager fake;
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fake,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    DBusFileManager fileManager(QDBusConnection::connectToBus(bus.address(), QStringLiteral("client")));
    EXPECT_EQ(showItem(fileManager, QStringLiteral("/home/some one/Pictures/shot #1.png")), true);
    EXPECT_EQ(fake.shown, QStringList{QStringLiteral("file:///home/some%20one/Pictures/shot%20%231.png")});
    EXPECT_EQ(fake.startupId, QString());

    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    QDBusConnection::disconnectFromBus(QStringLiteral("service"));
}

TEST(DBusFileManager, AnswersNoWhenNoFileManagerOrNoBusIsThere)
{
    const test::PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    DBusFileManager withoutService(QDBusConnection::connectToBus(bus.address(), QStringLiteral("client")));
    EXPECT_EQ(showItem(withoutService, QStringLiteral("/tmp/a.png")), false);

    DBusFileManager withoutBus(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                             QStringLiteral("nowhere")));
    EXPECT_EQ(showItem(withoutBus, QStringLiteral("/tmp/a.png")), false);
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}

} // namespace
} // namespace tessary

#include "DBusFileManagerTest.moc"
