#pragma once

#include "platform/GlobalHotKeys.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QList>
#include <QMetaType>
#include <QThread>
#include <QVariantMap>

#include <chrono>
#include <map>
#include <optional>
#include <set>

namespace tessary {

// One shortcut as the desktop portal's shortcuts interface passes it: an id and its properties.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut);
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut);

// System-wide shortcuts through the desktop portal (org.freedesktop.portal.GlobalShortcuts). The portal,
// not the program, decides the final trigger and may ask the user first; a combination it does not bind
// is refused. Every change binds the whole set again in one session. The portal's answers are received
// on a thread of this object's so that add() can block for them; activations arrive on the owner's.
class PortalGlobalHotKeys final : public GlobalHotKeys {
    Q_OBJECT

public:
    struct Timeouts {
        // A method call, which may start the portal on demand.
        std::chrono::milliseconds call{25'000};
        // The portal's answer, which may wait for the user's choice in a dialog.
        std::chrono::milliseconds response{120'000};
    };

    PortalGlobalHotKeys(QDBusConnection bus, Timeouts timeouts, QObject* parent = nullptr);
    explicit PortalGlobalHotKeys(QDBusConnection bus)
        : PortalGlobalHotKeys(std::move(bus), Timeouts{})
    {}
    ~PortalGlobalHotKeys() override;

    // A connection of its own to the session bus the environment names now.
    static QDBusConnection sessionConnection();
    // Whether a portal on the bus offers the shortcuts interface.
    static bool offeredOn(const QDBusConnection& bus, std::chrono::milliseconds timeout);
    // The combination in the portal's trigger text ("CTRL+ALT+SHIFT+4"); empty when the key has no name.
    static QString triggerText(const KeyCombination& combination);

    Registration add(int id, const KeyCombination& combination) override;
    void remove(int id) override;

private slots:
    void activated(const QDBusObjectPath& session, const QString& shortcut, qulonglong timestamp,
                   const QVariantMap& options);
    void deactivated(const QDBusObjectPath& session, const QString& shortcut, qulonglong timestamp,
                     const QVariantMap& options);

private:
    struct Answer {
        uint code = 2;
        QVariantMap results;
    };

    bool openSession();
    // The ids the portal answered with; nothing when it refused or did not answer.
    std::optional<std::set<QString>> bind(const std::map<int, KeyCombination>& shortcuts);
    // Calls method with the request token as the last options' handle_token and waits for the Response.
    std::optional<Answer> request(const QString& method, QList<QVariant> arguments, QVariantMap options);

    QDBusConnection m_bus;
    Timeouts m_timeouts;
    QThread m_responses;
    QString m_session;
    quint64 m_requests = 0;
    std::map<int, KeyCombination> m_bound;
    std::set<QString> m_pressed;
};

} // namespace tessary

Q_DECLARE_METATYPE(tessary::PortalShortcut)
