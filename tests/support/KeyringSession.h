#pragma once

#include "support/ScriptedPrompter.h"
#include "support/TemporaryFolder.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <optional>

namespace tessary::test {

// A Secret Service keyring of the test's own: gnome-keyring-daemon, with a login collection that is unlocked
// as after a desktop login, on a private bus that becomes this process's session bus at the first use. That
// bus starts no services by itself, so once the daemon is stopped the session has no keyring at all. The
// daemon's prompts go to prompter(). Its folder and keyrings go with the object.
class KeyringSession {
public:
    KeyringSession();
    ~KeyringSession();
    KeyringSession(const KeyringSession&) = delete;
    KeyringSession& operator=(const KeyringSession&) = delete;

    // Whether the daemon answers on the bus.
    bool running() const { return m_running; }
    ScriptedPrompter& prompter() { return m_prompter; }
    // Ends the daemon: the bus has no keyring service after this.
    void stop();

    struct ToolResult {
        int exitCode = -1;
        QByteArray output;
    };
    // Runs secret-tool against this keyring, from outside the test process, with input on its standard input.
    ToolResult secretTool(const QStringList& arguments, const QByteArray& input = {}) const;

    // The Locked property of the first collection with this label; none when there is no such collection.
    std::optional<bool> collectionLocked(const QString& label) const;

    // The private bus, started at the first call and made the session bus of this process.
    static QString busAddress();

private:
    QProcessEnvironment environment() const;

    TemporaryFolder m_folder;
    // First, so that the prompter finds the bus.
    QString m_bus = busAddress();
    ScriptedPrompter m_prompter;
    QProcess m_daemon;
    bool m_running = false;
};

} // namespace tessary::test
