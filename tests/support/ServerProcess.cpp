/*
 * Finds, forks and stops the server programs. startServer returns once the fork is done, without
 * waiting for the server to be ready; a failed exec shows only as a child that exits with 127. The
 * pid it returns goes to stopServer, with group matching the ownGroup it was started with.
 */
#include "support/ServerProcess.h"

#include <QStandardPaths>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tessary::test {

using namespace std::chrono_literals;

std::string installedProgram(const QString& name, const QStringList& folders)
{
    const QString path = QStandardPaths::findExecutable(name, folders);
    if (path.isEmpty())
        throw std::runtime_error(name.toStdString() + " is not installed (make deps installs it)");
    return path.toStdString();
}

pid_t startServer(const std::string& program, const std::vector<std::string>& arguments,
                  const ServerStart& start)
{
    // The pointers in argv and envp refer into these strings, so all of it is built before the
    // fork and stays alive until exec.
    std::vector<std::string> environment = start.environment;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string logPath = start.log.isEmpty() ? std::string("/dev/null") : start.log.toStdString();
    const int keepFd = start.keepFd;
    const bool ownGroup = start.ownGroup;

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (ownGroup)
            ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent pid reveals that.
        if (::getppid() != parent)
            ::_exit(127);
        const int null = ::open("/dev/null", O_RDWR);
        const int out = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(null, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        // Clears close-on-exec, in the child only.
        if (keepFd >= 0)
            ::fcntl(keepFd, F_SETFD, 0);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    // Set on both sides of the fork, so the group exists whichever process runs first.
    if (ownGroup)
        ::setpgid(pid, pid);
    return pid;
}

void stopServer(pid_t pid, bool group)
{
    // kill gives zero and negative pids a wider meaning, such as the caller's own group.
    if (pid <= 0)
        return;
    const pid_t target = group ? -pid : pid;
    ::kill(target, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        done = ::waitpid(pid, nullptr, WNOHANG) == pid;
        if (!done)
            std::this_thread::sleep_for(2ms);
    }
    if (group) {
        // The group's other members are not our children: they are gone when signalling the group fails.
        while (::kill(target, 0) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
        ::kill(target, SIGKILL);
    }
    // Reached when the deadline passed without the child being reaped; the blocking wait then
    // leaves no zombie.
    if (!done) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

} // namespace tessary::test
