#pragma once

#include <QByteArrayView>
#include <QDBusConnection>
#include <QImage>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>

namespace tessary {

// Decodes the bytes of a whole image file; throws when they are not one complete image within the
// size limits.
using ImageDecoder = std::function<QImage(QByteArrayView)>;

// Screenshots through the desktop portal (org.freedesktop.portal.Screenshot). A request is answered by
// a signal on its own request object; the signal is received on a thread of this object's so that the
// caller can block for it, as it does for the X server's pixels. The bus connection must deliver while
// the main thread waits: not the shared session bus, whose delivery waits for the main event loop to
// start, but one of sessionConnection()'s.
class PortalScreenshot {
public:
    struct Timeouts {
        // A method call, which may start the portal on demand.
        std::chrono::milliseconds call{25'000};
        // The portal's answer to a screenshot request.
        std::chrono::milliseconds response{30'000};
    };

    PortalScreenshot(QDBusConnection bus, ImageDecoder decode, Timeouts timeouts);
    ~PortalScreenshot();

    // A connection of its own to the session bus, delivering from the start.
    static QDBusConnection sessionConnection();
    PortalScreenshot(const PortalScreenshot&) = delete;
    PortalScreenshot& operator=(const PortalScreenshot&) = delete;

    // Throws PortalError unavailable when no portal on the bus offers screenshots.
    void checkAvailable();
    // The whole desktop as the portal shows it, taken without asking the user. The portal's file is read
    // once and removed, whether or not it decodes. Throws PortalError.
    QImage take();

private:
    // The image file's URI from the portal's answer.
    QString request();

    QDBusConnection m_bus;
    ImageDecoder m_decode;
    Timeouts m_timeouts;
    QThread m_responses;
    std::atomic<bool> m_available = false;
    std::atomic<quint64> m_requests = 0;
};

} // namespace tessary
