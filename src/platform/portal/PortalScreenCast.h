#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QThread>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace tessary {

// One screen-cast session of the desktop portal (org.freedesktop.portal.ScreenCast): the portal's chooser
// picks what is shared, and the shared content is read from PipeWire through the remote the portal opens.
// The session is closed on every path: by close(), by the destructor, or by the desktop. Requests block
// the calling thread; their answers and the session's end are received on a thread of the object's own.
class PortalScreenCast {
public:
    enum class SourceType : std::uint32_t { monitor = 1, window = 2 };
    enum class CursorMode : std::uint32_t { hidden = 1, embedded = 2, metadata = 4 };

    struct Timeouts {
        // A method call, which may start the portal on demand.
        std::chrono::milliseconds call{25'000};
        // The portal's answer to a request; Start waits for the user at the portal's chooser.
        std::chrono::milliseconds response{30'000};
        std::chrono::milliseconds choice{std::chrono::minutes(10)};
    };

    // What the portal shares: a PipeWire node and where it is on the desktop, in logical pixels (an empty
    // size or an absent position when the portal does not say).
    struct Stream {
        std::uint32_t node = 0;
        std::optional<QPoint> position{};
        QSize size{};
        std::uint32_t sourceType = 0;
    };
    struct Started {
        std::vector<Stream> streams;
        // Asks for the same content again without the chooser while the program runs; empty when the
        // portal keeps nothing.
        QString restoreToken;
    };
    struct Choice {
        SourceType type = SourceType::monitor;
        CursorMode cursor = CursorMode::hidden;
        // A token of an earlier session, to be shared again without asking.
        QString restoreToken{};
    };

    PortalScreenCast(QDBusConnection bus, Timeouts timeouts);
    PortalScreenCast(QDBusConnection bus)
        : PortalScreenCast(std::move(bus), Timeouts{})
    {}
    // Closes the session when it is still open.
    ~PortalScreenCast();
    PortalScreenCast(const PortalScreenCast&) = delete;
    PortalScreenCast& operator=(const PortalScreenCast&) = delete;

    // The source types and cursor modes the portal offers (bit sets of SourceType and CursorMode); throws
    // ScreenCastError unavailable when no portal on the bus offers screen casts.
    std::uint32_t availableSourceTypes();
    std::uint32_t availableCursorModes();

    // Creates the session, has the portal choose and starts sharing. Throws ScreenCastError, or
    // CancelledError when the user dismissed the chooser.
    Started start(const Choice& choice);
    // The PipeWire remote of the started session, a descriptor no child inherits; the caller owns it.
    // Throws ScreenCastError noStream.
    int openPipeWireRemote();
    // Runs once, on a thread of this object's, when the desktop closes the session (never after close()).
    void setOnClosed(std::function<void()> onClosed);
    // Closes the session; safe at any time and any number of times.
    void close();

    // The session's object path; empty until start() made it.
    QString sessionPath() const;

private:
    // Makes a request whose answer comes as a Response signal on its own object; the answer's results.
    QVariantMap request(const QString& method, QList<QVariant> arguments, QVariantMap options,
                        std::chrono::milliseconds wait);
    std::uint32_t property(const QString& name);
    void closed();

    QDBusConnection m_bus;
    Timeouts m_timeouts;
    QThread m_answers;
    QObject* m_closedReceiver = nullptr;

    mutable std::mutex m_mutex;
    QString m_session;
    bool m_open = false;
    std::function<void()> m_onClosed;
};

// Receives the session's Closed signal on the answers' thread.
class PortalSessionClosed : public QObject {
    Q_OBJECT

public:
    explicit PortalSessionClosed(std::function<void()> onClosed)
        : m_onClosed(std::move(onClosed))
    {}

public slots:
    void closed(const QVariantMap& details);

private:
    std::function<void()> m_onClosed;
};

} // namespace tessary
