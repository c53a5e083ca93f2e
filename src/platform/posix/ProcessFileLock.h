#pragma once

#include "platform/posix/FileDescriptor.h"

#include <QString>
#include <optional>
#include <utility>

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
    // The same on an existing folder, which is opened but never created; a symbolic link is never
    // followed. Lets one process keep the work folder it writes into from another that clears leftovers.
    static std::optional<ProcessFileLock> acquireFolder(const QString& path);

    // Closing the descriptor releases the lock.
    ProcessFileLock(ProcessFileLock&&) noexcept = default;
    ProcessFileLock& operator=(ProcessFileLock&&) noexcept = default;

    // The open descriptor the lock is held on; -1 only in a moved-from object.
    int descriptor() const noexcept { return m_descriptor.get(); }

private:
    explicit ProcessFileLock(FileDescriptor descriptor) noexcept
        : m_descriptor(std::move(descriptor))
    {}

    static std::optional<ProcessFileLock> lock(FileDescriptor descriptor);

    FileDescriptor m_descriptor;
};

} // namespace tessary
