#pragma once

#include "support/TemporaryFolder.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace tessary::test {

// A private D-Bus daemon with the session bus's rules, listening in a folder of its own and stopped with the
// object; address() is empty when it did not start.
class PrivateBus {
public:
    PrivateBus()
    {
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"),
                        QStringLiteral("--print-address"),
                        QStringLiteral("--address=unix:dir=") + m_folder.path()});
        if (m_daemon.waitForStarted(20000) && m_daemon.waitForReadyRead(20000))
            m_address = QString::fromLatin1(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        m_daemon.terminate();
        m_daemon.waitForFinished(20000);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const QString& address() const { return m_address; }

private:
    TemporaryFolder m_folder;
    QProcess m_daemon;
    QString m_address;
};

} // namespace tessary::test
