#pragma once

#include "app/model/LibraryItem.h"
#include "app/model/LibraryParts.h"
#include "core/editing/ImageEditRecipe.h"
#include "core/editing/VideoEditRecipe.h"

#include <QObject>

#include <exception>
#include <functional>
#include <stop_token>

namespace tessary {

class ApplicationActivity;
class Clipboard;
class LibraryCleanup;

// Saving an edit as a new revision of its capture: the store writes it beside the earlier ones, the
// capture is read again and selected, the new image goes to the clipboard and the status line says so.
// Works through the library's store, writer, list and feedback; they, the Trash's clean-up and the activity
// outlive it.
class EditedRevisions : public QObject {
    Q_OBJECT

public:
    // Called once on the main thread: nothing when the revision is stored, else why it was not.
    using Completion = std::function<void(std::exception_ptr failure)>;

    EditedRevisions(LibraryParts parts, LibraryCleanup& cleanup, ApplicationActivity& activity,
                    QObject* parent = nullptr);

    // Stores the recipe drawn over the item's revision as its new revision. Fails with CancelledError
    // while a quit is accepted, with ImageEditError staleRevision for an item without a revision or one
    // that changed meanwhile, and with the store's error; nothing is shown for these, the caller shows
    // them. Once the store has the revision the save succeeds: a failed removal of earlier edits goes
    // to the model's error, a failed copy only changes the status text. The clipboard must outlive the
    // model.
    void saveEditedImage(const LibraryItem& item, const ImageEditRecipe& recipe, Clipboard& clipboard,
                         Completion done);
    // Exports the recipe over the item's revision as its new revision, then reads the capture again,
    // selects it and says so in the status line. Fails with CancelledError while a quit is accepted,
    // with VideoEditError staleRevision for an item without a revision or one that changed meanwhile,
    // and with the store's and the export's errors; the caller shows them.
    void saveEditedVideo(const LibraryItem& item, const VideoEditRecipe& recipe, Completion done);
    // Asks every video save started so far to stop: one still exporting ends with CancelledError, its
    // staged movie removed and the capture unchanged; one already committing its revision ends as usual.
    // Saves started later are not affected.
    void cancelVideoSaves();

private:
    LibraryParts m_parts;
    LibraryCleanup& m_cleanup;
    ApplicationActivity& m_activity;
    // Shared by the video saves under way; replaced by a fresh one at each cancellation.
    std::stop_source m_videoSaveStop;
};

} // namespace tessary
