#pragma once

#include "platform/ScreenLockWatcher.h"

#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace tessary {

// Locks of the screen as the desktop announces them: the screen saver's ActiveChanged(true)
// (org.freedesktop.ScreenSaver, or GNOME's org.gnome.ScreenSaver, on the session bus), and, on the system
// bus, the Lock signal of this process's logind session (which loginctl lock-session and the lock on suspend
// send) or its LockedHint turning true (which GNOME's shell sets). One lock may be announced several of
// these ways; each is reported.
class DBusScreenLockWatcher final : public ScreenLockWatcher {
    Q_OBJECT

public:
    // sessionId is logind's id of this process's session ($XDG_SESSION_ID); when empty the session is looked
    // up by this process's id. The lookup does not wait: a lock sent before logind answered is not heard.
    DBusScreenLockWatcher(QDBusConnection sessionBus, QDBusConnection systemBus, const QString& sessionId,
                          QObject* parent = nullptr);

private slots:
    void screenSaverActiveChanged(bool active);
    void sessionLocked();
    void sessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                  const QStringList& invalidated);

private:
    QDBusConnection m_systemBus;
};

} // namespace tessary
