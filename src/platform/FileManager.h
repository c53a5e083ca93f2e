#pragma once

#include <QString>
#include <functional>

namespace tessary {

// The desktop's file manager, for showing a file the user asked to see.
class FileManager {
public:
    virtual ~FileManager() = default;

    // Asks the file manager to show the file selected in its folder. `done` runs once on this thread,
    // possibly before this returns, with whether a file manager took the request; never after this
    // object is gone.
    virtual void showItem(const QString& path, std::function<void(bool shown)> done) = 0;
    // Opens the folder with the desktop's program for folders; false when none could be started.
    virtual bool openFolder(const QString& path) = 0;
};

} // namespace tessary
