#pragma once

#include <functional>

namespace tessary {

class LibraryBackups;
class LibraryCleanup;
class LibraryFeedback;
class LibraryImports;
struct LibraryLocations;
class LibraryPreferences;
class LibrarySearch;
class LibraryStorage;
class OCRQueue;
class WatchedFolders;

// The parts of the library the settings pages read and change, with the library's own maintenance calls.
// Every part outlives the pages.
struct LibrarySettingsParts {
    LibraryPreferences& preferences;
    LibraryImports& imports;
    WatchedFolders& watchedFolders;
    LibraryFeedback& feedback;
    LibraryStorage& storage;
    LibraryCleanup& cleanup;
    LibraryBackups& backups;
    LibrarySearch& search;
    OCRQueue& ocrQueue;
    const LibraryLocations& locations;
    // Runs what the system's wake runs: the retried clean-up of the Screenshots folder among it.
    std::function<void()> didWake;
    std::function<void()> rebuildSearchIndex;
    std::function<void()> reconcileOriginals;
};

} // namespace tessary
