#pragma once

#include "app/model/LibraryItem.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

namespace tessary {

class ApplicationActivity;
class Clipboard;
class DetailWrites;
class LibraryCatalog;
class LibraryFeedback;
class LibraryStorage;

// What the user does to one listed capture from the inspector, the viewer and the grid: edits of its
// details, shown at once and handed to the detail writer; copies to the clipboard; another try at its
// text recognition. Every part outlives it.
class ItemActions : public QObject {
    Q_OBJECT

public:
    struct Parts {
        ApplicationActivity& activity;
        LibraryCatalog& catalog;
        DetailWrites& detailWrites;
        LibraryStorage& storage;
        LibraryFeedback& feedback;
        // Puts the given entries in place of the listed ones with their ids and publishes the change.
        std::function<void(const QList<LibraryItem>&)> replaceItems;
        // Reads the captures again; done runs at the end, failed or not.
        std::function<void(const QSet<QString>& ids, std::function<void()> done)> reloadItems;
    };

    explicit ItemActions(Parts parts, QObject* parent = nullptr);

    // Changes the library's entry of the item at once; its five stored details are written by the
    // detail writer.
    void updateItem(const LibraryItem& item, const std::function<void(LibraryItem&)>& change);
    // Puts failed or cancelled text recognition of the item back into the queue.
    void retryOCR(const LibraryItem& item);

    // What one copy came to: whether the clipboard took it, and the text that says so (the status
    // line's text, or the error's when the file could not be read).
    struct CopyOutcome {
        bool copied = false;
        QString message;
    };
    // Called once on the main thread with the outcome of that copy, unless the actions go first.
    using CopyCompletion = std::function<void(const CopyOutcome&)>;
    // The capture to the clipboard: its image (a recording's file instead), read away from the main
    // thread; the outcome shows in status, a failed read in error. The clipboard must outlive the actions.
    void copyImage(const LibraryItem& item, Clipboard& clipboard, CopyCompletion completion = {});
    // The capture's file itself, for pasting in a file manager.
    void copyFile(const LibraryItem& item, Clipboard& clipboard, CopyCompletion completion = {});

private:
    Parts m_parts;
};

} // namespace tessary
