#pragma once

namespace tessary {

class ItemActions;
class LibraryCatalog;
class LibraryCleanup;
class LibraryExport;
class LibraryFeedback;
class LibraryQuery;
class LibrarySearch;
class LibrarySelection;

// The parts of the library the window's views read, follow and change: the captures and what is shown
// of them, the query and its search, the selection, and the calls on captures. Every part outlives the
// views.
struct LibraryViewParts {
    LibraryCatalog& catalog;
    ItemActions& actions;
    LibrarySelection& selection;
    LibraryQuery& query;
    LibrarySearch& search;
    LibraryFeedback& feedback;
    LibraryCleanup& cleanup;
    LibraryExport& exports;
};

} // namespace tessary
