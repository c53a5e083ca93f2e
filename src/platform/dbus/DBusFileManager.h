#pragma once

#include "platform/FileManager.h"

#include <QDBusConnection>
#include <QObject>

namespace tessary {

// The freedesktop.org file manager interface (org.freedesktop.FileManager1 on the session bus), which
// the common file managers provide; folders open through the desktop's default handler.
class DBusFileManager final : public QObject, public FileManager {
public:
    explicit DBusFileManager(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    void showItem(const QString& path, std::function<void(bool shown)> done) override;
    bool openFolder(const QString& path) override;

private:
    QDBusConnection m_bus;
};

} // namespace tessary
