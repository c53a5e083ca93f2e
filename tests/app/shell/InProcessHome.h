#pragma once

#include "support/TemporaryFolder.h"

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

namespace tessary::test {

// A new user's home for the shell run inside the test process: HOME and the XDG data and settings
// folders point into a temporary folder while it lives, and are put back afterwards.
class InProcessHome {
public:
    InProcessHome()
    {
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
            m_saved.emplace_back(name, qgetenv(name));
        qputenv("HOME", m_folder.path().toLocal8Bit());
        qputenv("XDG_DATA_HOME", m_folder.file(QStringLiteral("data")).toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", m_folder.file(QStringLiteral("config")).toLocal8Bit());
    }
    ~InProcessHome()
    {
        for (const auto& [name, value] : m_saved)
            qputenv(name, value);
    }
    InProcessHome(const InProcessHome&) = delete;
    InProcessHome& operator=(const InProcessHome&) = delete;

    QString settingsFile() const { return m_folder.file(QStringLiteral("config/Tessary/defaults.json")); }

private:
    TemporaryFolder m_folder;
    std::vector<std::pair<const char*, QByteArray>> m_saved;
};

} // namespace tessary::test
