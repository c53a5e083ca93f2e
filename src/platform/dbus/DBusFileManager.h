#pragma once

#include "platform/FileManager.h"

#include <QDBusConnection>
#include <QObject>

#include <chrono>

namespace tessary {

// The freedesktop.org file manager interface (org.freedesktop.FileManager1 on the session bus), which
// the common file managers provide; folders open through the desktop's default handler (xdg-open).
class DBusFileManager final : public QObject, public FileManager {
public:
    static constexpr std::chrono::milliseconds kOpenerPatience{10'000};

    explicit DBusFileManager(QDBusConnection bus = QDBusConnection::sessionBus(),
                             std::chrono::milliseconds openerPatience = kOpenerPatience,
                             QObject* parent = nullptr);

    void showItem(const QString& path, std::function<void(bool shown)> done) override;
    // Through xdg-open, whose exit tells whether the desktop had a program for the address; one still
    // running after the opener's patience runs that program in its place and has taken the request.
    void open(const QUrl& url, std::function<void(bool opened)> done) override;

private:
    QDBusConnection m_bus;
    std::chrono::milliseconds m_openerPatience;
};

} // namespace tessary
