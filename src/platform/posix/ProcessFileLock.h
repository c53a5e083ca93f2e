#pragma once

#include <QString>
#include <optional>

namespace tessary {

// An exclusive advisory lock on one file, held for as long as this object lives. It makes sure that
// only one running application owns a resource (the application folder, the browser inbox).
// The lock file is created empty when missing; it is never read, written or removed.
class ProcessFileLock {
public:
    // Takes the lock without waiting. Answers nullopt when another holder has it, including another
    // ProcessFileLock on the same file in this process. Throws SystemError (carrying errno, with the
    // system's text alone as its message, which start-up shows after its own words) when the file
    // cannot be opened or locked; a symbolic link is never followed (ELOOP). No descriptor stays
    // open unless the lock is returned.
    static std::optional<ProcessFileLock> acquire(const QString& path);

    ProcessFileLock(ProcessFileLock&& other) noexcept;
    ProcessFileLock& operator=(ProcessFileLock&& other) noexcept;
    ProcessFileLock(const ProcessFileLock&) = delete;
    ProcessFileLock& operator=(const ProcessFileLock&) = delete;
    // Closing the descriptor releases the lock.
    ~ProcessFileLock();

    // The open descriptor the lock is held on; -1 only in a moved-from object.
    int descriptor() const noexcept { return m_descriptor; }

private:
    explicit ProcessFileLock(int descriptor) noexcept
        : m_descriptor(descriptor)
    {}

    int m_descriptor;
};

} // namespace tessary
