#include "app/shell/StatusItem.h"
#include "support/EventLoop.h"
#include "support/FakeStatusNotifierWatcher.h"
#include "support/WaylandSession.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>

#include <gtest/gtest.h>

using namespace tessary;
using namespace tessary::test;

namespace {

// A menu row of a com.canonical.dbusmenu layout: its id and label.
struct MenuRow {
    int id = 0;
    QString label;
};

void readLayout(const QDBusArgument& layout, QList<MenuRow>& rows)
{
    layout.beginStructure();
    MenuRow row;
    QVariantMap properties;
    layout >> row.id >> properties;
    row.label = properties.value(QStringLiteral("label")).toString();
    rows.append(row);
    layout.beginArray();
    while (!layout.atEnd()) {
        QDBusVariant child;
        layout >> child;
        readLayout(qvariant_cast<QDBusArgument>(child.variant()), rows);
    }
    layout.endArray();
    layout.endStructure();
}

// A call as the panel makes it, from a connection of its own, answered while this thread runs its events
// (the item lives on this thread).
QDBusMessage call(const QString& service, const QString& path, const QString& interface,
                  const QString& method, const QVariantList& arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    const QDBusConnection panel =
        QDBusConnection::connectToBus(WaylandSession::shared()->busAddress(), QStringLiteral("panel"));
    QDBusPendingCall pending = panel.asyncCall(message, 10000);
    waitUntil([&] { return pending.isFinished(); }, std::chrono::seconds(15));
    return pending.reply();
}

QVariant property(const QString& service, const QString& path, const QString& interface, const QString& name)
{
    const QDBusMessage reply = call(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"), {interface, name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
}

} // namespace

// The tray of a Wayland session is a StatusNotifierItem that the desktop's panel lists through its
// watcher; the panel shows it and opens its menu over D-Bus.
TEST(WaylandTray, TheTrayIconRegistersWithThePanelsWatcherAndItsMenuRowsAct)
{
    const FakeStatusNotifierWatcher watcher(WaylandSession::shared()->busAddress());
    int clicks = 0;
    int displayCaptures = 0;
    StatusItem item(StatusItem::Rows{.captureDisplay = {.action = [&] { ++displayCaptures; }}},
                    [] { return false; });
    QObject::connect(&item, &StatusItem::clicked, [&] { ++clicks; });
    item.show();
    ASSERT_TRUE(waitUntil([&] { return !watcher.items().isEmpty(); }, std::chrono::seconds(20)));

    // Registered by bus name (the item at its usual path) or by name and path.
    const QString registered = watcher.items().constFirst();
    const qsizetype slash = registered.indexOf(QLatin1Char('/'));
    const QString service = slash < 0 ? registered : registered.left(slash);
    const QString path = slash < 0 ? QStringLiteral("/StatusNotifierItem") : registered.mid(slash);
    const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
    EXPECT_EQ(property(service, path, itemInterface, QStringLiteral("Status")).toString(),
              QStringLiteral("Active"));

    // The panel's click on the icon.
    const QDBusMessage activated =
        call(service, path, itemInterface, QStringLiteral("Activate"), {QVariant(0), QVariant(0)});
    EXPECT_EQ(activated.type(), QDBusMessage::ReplyMessage) << activated.errorMessage().toStdString();
    EXPECT_TRUE(waitUntil([&] { return clicks == 1; }, std::chrono::seconds(10)));

    // The panel's menu: the rows as the program names them, and a click on one runs it.
    const QString menuPath =
        qvariant_cast<QDBusObjectPath>(property(service, path, itemInterface, QStringLiteral("Menu"))).path();
    ASSERT_FALSE(menuPath.isEmpty());
    const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");
    const QDBusMessage layout = call(service, menuPath, menuInterface, QStringLiteral("GetLayout"),
                                     {QVariant(0), QVariant(-1), QVariant(QStringList())});
    ASSERT_EQ(layout.type(), QDBusMessage::ReplyMessage) << layout.errorMessage().toStdString();
    ASSERT_EQ(layout.arguments().size(), 2);
    QList<MenuRow> rows;
    readLayout(qvariant_cast<QDBusArgument>(layout.arguments().at(1)), rows);
    const auto display = std::find_if(rows.begin(), rows.end(), [](const MenuRow& row) {
        return row.label == QStringLiteral("Capture Display");
    });
    ASSERT_NE(display, rows.end());
    const QDBusMessage clicked = call(service, menuPath, menuInterface, QStringLiteral("Event"),
                                      {QVariant(display->id), QStringLiteral("clicked"),
                                       QVariant::fromValue(QDBusVariant(QVariant(0))), QVariant(0u)});
    EXPECT_EQ(clicked.type(), QDBusMessage::ReplyMessage) << clicked.errorMessage().toStdString();
    EXPECT_TRUE(waitUntil([&] { return displayCaptures == 1; }, std::chrono::seconds(10)));
    QDBusConnection::disconnectFromBus(QStringLiteral("panel"));
}
