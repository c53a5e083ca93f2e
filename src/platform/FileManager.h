#pragma once

#include <QString>
#include <QUrl>
#include <functional>
#include <utility>

namespace tessary {

// The desktop's file manager, for showing a file the user asked to see, and its opener of folders and
// addresses.
class FileManager {
public:
    virtual ~FileManager() = default;

    // Asks the file manager to show the file selected in its folder. `done` runs once on this thread,
    // possibly before this returns, with whether a file manager took the request; never after this
    // object is gone.
    virtual void showItem(const QString& path, std::function<void(bool shown)> done) = 0;
    // Opens a folder, file or web address with the program the desktop chose for it. `done` runs once on
    // this thread, possibly before this returns, with whether a program took it; never after this object
    // is gone.
    virtual void open(const QUrl& url, std::function<void(bool opened)> done) = 0;
    void openFolder(const QString& path, std::function<void(bool opened)> done)
    {
        open(QUrl::fromLocalFile(path), std::move(done));
    }
};

} // namespace tessary
