#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <sys/types.h>
#include <vector>

// The programs the display and desktop fixtures run as children: found, started and stopped alike.
namespace tessary::test {

// The path of an installed program, looked for in folders (PATH when empty); throws std::runtime_error when
// it is missing.
std::string installedProgram(const QString& name, const QStringList& folders = {});

struct ServerStart {
    // The child's whole environment, as "NAME=value" entries.
    std::vector<std::string> environment{};
    // Where its output is appended; dropped when empty.
    QString log{};
    // A descriptor left open across exec, or -1.
    int keepFd = -1;
    // The child leads a process group of its own, so that the services it starts go with it when the group
    // is stopped.
    bool ownGroup = false;
};

// Starts program with arguments; the child dies with the test process, so a test that aborts leaves no server
// behind.
pid_t startServer(const std::string& program, const std::vector<std::string>& arguments,
                  const ServerStart& start);

// Stops a child (and, for a group leader, everything in its group): asked first, killed after 5 s.
void stopServer(pid_t pid, bool group = false);

} // namespace tessary::test
