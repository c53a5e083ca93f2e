#pragma once

#include "app/model/LibraryItem.h"
#include "app/model/LibraryRows.h"

#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace tessary {

class AIController;
class DetailWrites;
class LibraryDialogs;
class LibraryFeedback;
class LibraryPreferences;
class LibrarySelection;
class LibraryStorage;

// The parts of the library its operations (the Trash, backups, edited revisions) work through, with the
// list of captures reached through the model's calls. Every part outlives the operations.
struct LibraryParts {
    LibraryStorage& storage;
    DetailWrites& detailWrites;
    LibraryFeedback& feedback;
    LibrarySelection& selection;
    LibraryPreferences& preferences;
    LibraryDialogs& dialogs;
    AIController& ai;
    // The listed capture with the id.
    std::function<std::optional<LibraryItem>(const QString&)> item;
    std::function<const LibraryRows&()> visibleItems;
    // Read the captures, or the whole library, again; done runs at the end, failed or not.
    std::function<void(const QSet<QString>& ids, std::function<void()> done)> reloadItems;
    std::function<void(std::function<void()> done)> reloadAllItems;
};

} // namespace tessary
