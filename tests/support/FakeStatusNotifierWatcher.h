#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QStringList>
#include <QThread>

namespace tessary::test {

// A tray host's watcher (org.kde.StatusNotifierWatcher) on a session bus, as a desktop's panel offers it:
// it records the items that register. It answers on a thread of its own, as a separate process would.
class FakeStatusNotifierWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    explicit FakeStatusNotifierWatcher(const QString& busAddress)
        : m_bus(QDBusConnection::connectToBus(busAddress, QStringLiteral("fake-tray-watcher")))
    {
        m_thread.start();
        moveToThread(&m_thread);
        m_bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                             QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
        m_bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    }
    ~FakeStatusNotifierWatcher() override
    {
        m_bus.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        m_bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
        m_thread.quit();
        m_thread.wait();
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-tray-watcher"));
    }

    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    // Each registered item as "bus name" or "bus name/object path", as its program named it.
    QStringList items() const
    {
        QMutexLocker lock(&m_mutex);
        return m_items;
    }
    // The unique bus names the registrations came from.
    QStringList senders() const
    {
        QMutexLocker lock(&m_mutex);
        return m_senders;
    }

public slots:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message)
    {
        QMutexLocker lock(&m_mutex);
        m_items.append(service);
        m_senders.append(message.service());
    }
    void RegisterStatusNotifierHost(const QString&) {}

private:
    QDBusConnection m_bus;
    QThread m_thread;
    mutable QMutex m_mutex;
    QStringList m_items;
    QStringList m_senders;
};

} // namespace tessary::test
