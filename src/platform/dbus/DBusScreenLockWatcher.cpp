/*
 * Turns D-Bus signals from two buses into the one locked() signal. The constructor subscribes to
 * the screen savers on the session bus at once, but to logind's session signals only after logind
 * has answered with the session's object path. The slots keep no state between signals and drop
 * the ones that announce an unlock.
 */
#include "platform/dbus/DBusScreenLockWatcher.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace tessary {

// Only the system bus is stored, because the reply handler subscribes on it after the constructor
// has returned.
DBusScreenLockWatcher::DBusScreenLockWatcher(QDBusConnection sessionBus, QDBusConnection systemBus,
                                             const QString& sessionId, QObject* parent)
    : ScreenLockWatcher(parent)
    , m_systemBus(std::move(systemBus))
{
    // A desktop without a screen saver service, or without logind, simply reports no lock through it.
    sessionBus.connect(QStringLiteral("org.freedesktop.ScreenSaver"),
                       QStringLiteral("/org/freedesktop/ScreenSaver"),
                       QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"), this,
                       SLOT(screenSaverActiveChanged(bool)));
    sessionBus.connect(QStringLiteral("org.gnome.ScreenSaver"), QStringLiteral("/org/gnome/ScreenSaver"),
                       QStringLiteral("org.gnome.ScreenSaver"), QStringLiteral("ActiveChanged"), this,
                       SLOT(screenSaverActiveChanged(bool)));

    if (!m_systemBus.isConnected())
        return;
    QDBusMessage lookup = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"),
        sessionId.isEmpty() ? QStringLiteral("GetSessionByPID") : QStringLiteral("GetSession"));
    // GetSessionByPID takes an unsigned 32-bit number; without the cast the 64-bit process id
    // would go out as another D-Bus type and not match the method's signature.
    if (sessionId.isEmpty())
        lookup << static_cast<uint>(QCoreApplication::applicationPid());
    else
        lookup << sessionId;
    // Made at start-up on the user interface's thread: the answer is taken when it comes.
    auto* watcher = new QDBusPendingCallWatcher(m_systemBus.asyncCall(lookup), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        // Deferred, because the watcher is still emitting finished and is read just below.
        watcher->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> session = *watcher;
        // A process outside any session (a system service, a user unit) has no session lock to hear.
        if (session.isError())
            return;
        m_systemBus.connect(QStringLiteral("org.freedesktop.login1"), session.value().path(),
                            QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Lock"), this,
                            SLOT(sessionLocked()));
        // This signal belongs to the standard properties interface and covers the session's other
        // properties too, so the slot has to filter it.
        m_systemBus.connect(QStringLiteral("org.freedesktop.login1"), session.value().path(),
                            QStringLiteral("org.freedesktop.DBus.Properties"),
                            QStringLiteral("PropertiesChanged"), this,
                            SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
    });
}

void DBusScreenLockWatcher::screenSaverActiveChanged(bool active)
{
    if (active)
        emit locked();
}

void DBusScreenLockWatcher::sessionLocked()
{
    emit locked();
}

void DBusScreenLockWatcher::sessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                                     const QStringList&)
{
    // When another property changed, LockedHint is not in the map: value() then gives an invalid
    // QVariant, which toBool() reads as false, the same as a hint that turned off.
    if (interface == QStringLiteral("org.freedesktop.login1.Session") &&
        changed.value(QStringLiteral("LockedHint")).toBool())
        emit locked();
}

} // namespace tessary
