#pragma once

#include "platform/GlobalHotKeys.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QList>
#include <QMetaType>
#include <QVariantMap>

#include <chrono>
#include <deque>
#include <functional>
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
// is refused. Every change binds the whole set again in one session, one request at a time; nothing
// waits for the portal, whose answers and activations arrive on the owner's thread.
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

    bool answersAtOnce() const override { return false; }
    void add(int id, const KeyCombination& combination, Answer done) override;
    void remove(int id) override;

private slots:
    void activated(const QDBusObjectPath& session, const QString& shortcut, qulonglong timestamp,
                   const QVariantMap& options);
    void deactivated(const QDBusObjectPath& session, const QString& shortcut, qulonglong timestamp,
                     const QVariantMap& options);

private:
    struct Response {
        uint code = 2;
        QVariantMap results;
    };

    // One add (with a combination) or remove (without) waiting for its turn.
    struct Change {
        int id = 0;
        std::optional<KeyCombination> combination;
        Answer done;
    };

    // Starts the next change unless a request is in flight.
    void askNext();
    void openSession(std::function<void(bool opened)> done);
    // The ids the portal answered with; nothing when it refused or did not answer.
    void bind(const std::map<int, KeyCombination>& shortcuts,
              std::function<void(std::optional<std::set<QString>>)> done);
    // Calls method with the request token as the last options' handle_token; done gets the Response, or
    // nothing when the call failed or no answer came in time.
    void request(const QString& method, QList<QVariant> arguments, QVariantMap options,
                 std::function<void(std::optional<Response>)> done);

    QDBusConnection m_bus;
    Timeouts m_timeouts;
    QString m_session;
    std::deque<Change> m_changes;
    bool m_asking = false;
    quint64 m_requests = 0;
    std::map<int, KeyCombination> m_bound;
    std::set<QString> m_pressed;
};

} // namespace tessary

Q_DECLARE_METATYPE(tessary::PortalShortcut)
