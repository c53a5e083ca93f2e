#pragma once

#include <QString>
#include <functional>
#include <memory>

namespace tessary {

// One folder under watch; dropping it ends the watch, and no call arrives after that.
class FolderWatch {
public:
    virtual ~FolderWatch() = default;
};

// Reports changes in a folder. Calls arrive on the event loop of the thread that asked for the watch,
// a burst of changes as one call, after a short pause in which the burst gathers.
class FolderEventSource {
public:
    // folderGone: the folder itself was removed, renamed or moved away.
    using Handler = std::function<void(bool folderGone)>;

    // Latency of a call after the first change of a burst.
    static constexpr int kCoalescingMilliseconds = 200;

    virtual ~FolderEventSource() = default;
    // Starts reporting changes of the entries directly in folder and of the folder itself. Throws
    // SystemError when the folder cannot be watched.
    virtual std::unique_ptr<FolderWatch> watch(const QString& folder, Handler handler) = 0;
};

} // namespace tessary
