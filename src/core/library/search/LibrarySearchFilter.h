#pragma once

#include <QString>
#include <variant>
#include <vector>

namespace tessary {

struct LibrarySearchRequest;
class SqliteStatement;

// The filter conditions of a library search as SQL over a source aliased d (the search view or the
// trash), with the values they compare against. Values are always bound, never written into the text.
struct LibrarySearchFilter {
    using Argument = std::variant<QString, double>;

    QString text;
    std::vector<Argument> arguments;

    // With tagsOnTheRow the source also has the capture's own tags list as d.tagsJSON, which the tag
    // conditions then read instead of looking the capture up again; the same items pass.
    static LibrarySearchFilter of(const LibrarySearchRequest& request, bool tagsOnTheRow = false);

    // Binds the arguments to consecutive parameters from firstIndex on; answers the next free index.
    int bind(SqliteStatement& statement, int firstIndex) const;
};

} // namespace tessary
