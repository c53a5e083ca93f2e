#include "platform/dbus/DBusFileManager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <utility>

namespace tessary {

DBusFileManager::DBusFileManager(QDBusConnection bus, std::chrono::milliseconds openerPatience,
                                 QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_openerPatience(openerPatience)
{}

void DBusFileManager::showItem(const QString& path, std::function<void(bool shown)> done)
{
    if (!m_bus.isConnected()) {
        done(false);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // The URIs to select and a startup notification id, which we do not have.
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    // Asynchronous: starting a file manager on demand can take seconds, and the caller's thread is the
    // user interface's.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, done = std::move(done)] {
        watcher->deleteLater();
        done(!watcher->isError());
    });
}

void DBusFileManager::open(const QUrl& url, std::function<void(bool opened)> done)
{
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        done(false);
        return;
    }
    // Not a child of this object: a file manager that xdg-open runs in its own place must outlive us.
    auto* process = new QProcess;
    process->setProgram(opener);
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    // Nothing to answer: a handler that asks on the terminal gets no reply and gives up.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    auto answer = std::make_shared<std::function<void(bool)>>(std::move(done));
    QPointer<DBusFileManager> self(this);
    const auto reply = [self, answer](bool opened) {
        if (self && *answer)
            std::exchange(*answer, {})(opened);
    };
    connect(process, &QProcess::finished, process, [process, reply](int code, QProcess::ExitStatus status) {
        reply(status == QProcess::NormalExit && code == 0);
        process->deleteLater();
    });
    connect(process, &QProcess::errorOccurred, process, [process, reply](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        reply(false);
        process->deleteLater();
    });
    QTimer::singleShot(m_openerPatience, this, [reply] { reply(true); });
    process->start();
}

} // namespace tessary
