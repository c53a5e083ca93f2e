#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QImage>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>

namespace tessary::test {

// A stand-in for the desktop portal's screenshot interface on a private bus, for the answers the real
// portal here never gives (a refusal, no answer, a late answer, a file elsewhere, an older portal's own
// request path).
// It answers on a thread of its own, as a separate process would, since the grabber blocks its caller.
class FakeScreenshotPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")
    Q_PROPERTY(uint version READ version)

public:
    struct Behaviour {
        // The Response's code and results; no Response at all when unset.
        std::optional<uint> code = 0;
        QVariantMap results{};
        // Answers the call with a request path of its own making instead of the caller's token's.
        bool ownRequestPath = false;
        // How long the Response comes after the call's reply, as a slow desktop's would.
        std::chrono::milliseconds delay{0};
        // Written as a PNG to pictureFile before each answer, as a portal makes a new file every time.
        QImage picture{};
        QString pictureFile{};
    };

    FakeScreenshotPortal(const QString& busAddress, Behaviour behaviour)
        : m_behaviour(std::move(behaviour))
        , m_bus(QDBusConnection::connectToBus(busAddress, QStringLiteral("fake-portal")))
    {
        m_thread.start();
        moveToThread(&m_thread);
        m_bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), this,
                             QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
        m_bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }
    ~FakeScreenshotPortal() override
    {
        m_bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        m_bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
        m_thread.quit();
        m_thread.wait();
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
    }

    uint version() const { return 2; }
    int requests() const { return m_requests; }

public slots:
    QDBusObjectPath Screenshot(const QString&, const QVariantMap& options, const QDBusMessage& message)
    {
        ++m_requests;
        QString sender = message.service();
        sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path =
            m_behaviour.ownRequestPath
                ? QStringLiteral("/org/freedesktop/portal/desktop/request/other/%1").arg(m_requests)
                : QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                      .arg(sender, options.value(QStringLiteral("handle_token")).toString());
        if (m_behaviour.code) {
            // After the reply, as a portal that answers at once still does.
            QDBusMessage response = QDBusMessage::createSignal(
                path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
            response << *m_behaviour.code << m_behaviour.results;
            // An older portal's own path is only learnt from the reply: its answer comes a little later.
            const auto delay =
                std::max(m_behaviour.delay, std::chrono::milliseconds(m_behaviour.ownRequestPath ? 300 : 0));
            QTimer::singleShot(delay, this, [this, response] {
                if (!m_behaviour.picture.isNull())
                    m_behaviour.picture.save(m_behaviour.pictureFile, "PNG");
                m_bus.send(response);
            });
        }
        return QDBusObjectPath(path);
    }

private:
    Behaviour m_behaviour;
    QThread m_thread;
    QDBusConnection m_bus;
    std::atomic<int> m_requests{0};
};

} // namespace tessary::test
