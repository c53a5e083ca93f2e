#pragma once

#include "app/model/LibraryItem.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace tessary {

class ApplicationActivity;
class FileManager;
class LibraryDialogs;
class LibraryFeedback;
class LibraryStorage;
class SerialExecutor;

// Handing a capture's file to the rest of the desktop: an exported copy where the user chooses, and
// the file, or a recording's original, shown in the file manager. Reports in the library's status line
// or error. Every part and the activity outlive it.
class LibraryExport : public QObject {
    Q_OBJECT

public:
    struct Parts {
        // Where a recording's original is looked up.
        LibraryStorage& storage;
        LibraryFeedback& feedback;
        // Asks where a copy goes.
        LibraryDialogs& dialogs;
        // Where files are shown; without one the folder is opened.
        FileManager* fileManager = nullptr;
    };

    LibraryExport(Parts parts, ApplicationActivity& activity, QObject* parent = nullptr);
    ~LibraryExport() override;

    // Asks where to write a copy of the item's file, offering its suggested name, then copies it there
    // away from the main thread, replacing the target only once the copy is complete. done runs at the
    // end, also when the user cancelled or nothing was asked.
    void exportItem(const LibraryItem& item, std::function<void()> done = {});
    // Shows the item's file selected in the file manager, or opens its folder where no file manager
    // takes the request.
    void revealInFinder(const LibraryItem& item);
    // The same for the capture's original file (a recording's first movie, an image's first picture),
    // looked up in the store.
    void revealOriginal(const LibraryItem& item);
    // Shows the file or folder at path selected in the file manager, or opens the folder that holds it.
    // The status when neither the file manager nor the desktop's program for folders took a reveal.
    static QString revealFailedText(const QString& folder);
    void reveal(const QString& path);

private:
    Parts m_parts;
    ApplicationActivity& m_activity;
    // Copies run here, so a long one holds up neither the main thread nor the store.
    std::unique_ptr<SerialExecutor> m_copies;
};

} // namespace tessary
