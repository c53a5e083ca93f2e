#pragma once

#include "platform/portal/PortalGlobalHotKeys.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <optional>

namespace tessary::test {

// A stand-in for the desktop portal's global shortcuts interface on a private bus, which the portal here
// does not offer. It records every bind and can press and release a bound shortcut. It answers on a thread
// of its own, as a separate process would, so that a caller's stall would not hide itself.
class FakeGlobalShortcutsPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
    Q_PROPERTY(uint version READ version)

public:
    struct Behaviour {
        // CreateSession's Response code; no Response at all when unset.
        std::optional<uint> sessionCode = 0;
        // BindShortcuts' Response code.
        uint bindCode = 0;
        // Ids answered as bound leave out this one, as when the user declines it in the portal's dialog.
        QString withheld{};
        // How long every Response waits after the call's reply, as when the user takes time to decide.
        std::chrono::milliseconds answerDelay{0};
    };

    FakeGlobalShortcutsPortal(const QString& busAddress, Behaviour behaviour)
        : m_behaviour(std::move(behaviour))
        , m_bus(QDBusConnection::connectToBus(busAddress, QStringLiteral("fake-shortcuts-portal")))
    {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
        m_thread.start();
        moveToThread(&m_thread);
        m_bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), this,
                             QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
        m_bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }
    ~FakeGlobalShortcutsPortal() override
    {
        m_bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        m_bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
        m_thread.quit();
        m_thread.wait();
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-shortcuts-portal"));
    }

    uint version() const { return 1; }

    // Each BindShortcuts' shortcuts, in order.
    QList<QList<PortalShortcut>> binds() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_binds;
    }
    QString session() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_session;
    }

    // Sends the signal as the portal does when the shortcut's trigger goes down or up.
    void send(const QString& signal, const QString& id, const QString& session)
    {
        QDBusMessage message =
            QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                       QStringLiteral("org.freedesktop.portal.GlobalShortcuts"), signal);
        message << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(1) << QVariantMap();
        m_bus.send(message);
    }

public slots:
    QDBusObjectPath CreateSession(const QVariantMap& options, const QDBusMessage& message)
    {
        const QString path = requestPath(message, options);
        const QString session =
            QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                .arg(sender(message), options.value(QStringLiteral("session_handle_token")).toString());
        if (m_behaviour.sessionCode) {
            {
                const QMutexLocker lock(&m_mutex);
                if (*m_behaviour.sessionCode == 0)
                    m_session = session;
            }
            answer(path, *m_behaviour.sessionCode, {{QStringLiteral("session_handle"), session}});
        }
        return QDBusObjectPath(path);
    }

    QDBusObjectPath BindShortcuts(const QDBusObjectPath& session,
                                  const QList<tessary::PortalShortcut>& shortcuts, const QString&,
                                  const QVariantMap& options, const QDBusMessage& message)
    {
        const QString path = requestPath(message, options);
        QList<PortalShortcut> bound;
        {
            const QMutexLocker lock(&m_mutex);
            m_binds.append(shortcuts);
            if (session.path() != m_session) {
                answer(path, 2, {});
                return QDBusObjectPath(path);
            }
        }
        for (const PortalShortcut& shortcut : shortcuts) {
            if (shortcut.id != m_behaviour.withheld)
                bound.append(shortcut);
        }
        answer(path, m_behaviour.bindCode, {{QStringLiteral("shortcuts"), QVariant::fromValue(bound)}});
        return QDBusObjectPath(path);
    }

private:
    static QString sender(const QDBusMessage& message)
    {
        QString name = message.service();
        return name.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
    }
    static QString requestPath(const QDBusMessage& message, const QVariantMap& options)
    {
        return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
            .arg(sender(message), options.value(QStringLiteral("handle_token")).toString());
    }
    // After the call's reply, as the portal's Response always comes.
    void answer(const QString& path, uint code, const QVariantMap& results)
    {
        QDBusMessage response = QDBusMessage::createSignal(
            path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        response << code << results;
        QTimer::singleShot(m_behaviour.answerDelay, this, [this, response] { m_bus.send(response); });
    }

    Behaviour m_behaviour;
    QThread m_thread;
    QDBusConnection m_bus;
    mutable QMutex m_mutex;
    QList<QList<PortalShortcut>> m_binds;
    QString m_session;
};

} // namespace tessary::test
