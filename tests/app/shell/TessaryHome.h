#pragma once

#include "support/TemporaryFolder.h"
#include "support/XServer.h"

#include <QFile>
#include <QProcessEnvironment>
#include <stdexcept>

namespace tessary::test {

// A new user's home for the real executable, in a temporary folder: its data and settings folders, and
// the environment that runs it there on the tests' private X server.
class TessaryHome {
public:
    TessaryHome()
    {
        // The sanitizer build must not fail an ordinary exit over the D-Bus library's own buffers.
        QFile suppressions(m_folder.file(QStringLiteral("lsan.supp")));
        if (!suppressions.open(QIODevice::WriteOnly) || suppressions.write("leak:libdbus-1.so\n") < 0)
            throw std::runtime_error("cannot write the leak suppressions");
    }

    QString path() const { return m_folder.path(); }
    QString file(const QString& name) const { return m_folder.file(name); }
    QString dataFolder() const { return file(QStringLiteral("data/Tessary")); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = XServer::shared()->processEnvironment();
        environment.insert(QStringLiteral("HOME"), path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), file(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), file(QStringLiteral("config")));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.insert(QStringLiteral("LSAN_OPTIONS"),
                           QStringLiteral("suppressions=") + file(QStringLiteral("lsan.supp")));
        return environment;
    }

private:
    TemporaryFolder m_folder;
};

} // namespace tessary::test
