#pragma once

#include "platform/FolderEventSource.h"

namespace tessary {

// Folder events from the kernel's inotify, read through the event loop of the watching thread.
class InotifyFolderEventSource final : public FolderEventSource {
public:
    std::unique_ptr<FolderWatch> watch(const QString& folder, Handler handler) override;
};

} // namespace tessary
