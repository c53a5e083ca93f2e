#pragma once

#include <optional>
#include <string_view>

struct Fts5Context;
struct Fts5ExtensionApi;

namespace tessary {

// The row of a full-text query that an FTS5 auxiliary function is called for: the query's phrases,
// their instances in the row, the row's column texts and sizes, and the table's own tokenizer. Valid
// only during the call. Failures of the index throw SqliteError.
class Fts5Row {
public:
    struct Instance {
        int phrase;
        int column;
        int offset; // in tokens from the column's start
    };

    Fts5Row(const Fts5ExtensionApi& api, Fts5Context* context)
        : m_api(api)
        , m_context(context)
    {}

    int columnCount() const;
    int phraseSize(int phrase) const;
    int instanceCount() const;
    Instance instance(int index) const;
    // None when the column is NULL.
    std::optional<std::string_view> columnText(int column) const;
    // Tokens of the column, as the index counted them.
    int columnSize(int column) const;

    // Reports that the index and the row's text disagree (SQLITE_CORRUPT_VTAB).
    [[noreturn]] static void throwCorrupt();

    // Calls token(start, end) with the byte range of each token of text in order (tokens at the same
    // place as the one before are left out) until it answers false.
    template <class F> void tokenize(std::string_view text, F&& token) const
    {
        tokenizeWith(text, &Fts5Row::callToken<F>, &token);
    }

private:
    using TokenCallback = bool (*)(void* token, int start, int end);
    template <class F> static bool callToken(void* token, int start, int end)
    {
        return (*static_cast<F*>(token))(start, end);
    }
    void tokenizeWith(std::string_view text, TokenCallback callback, void* token) const;

    const Fts5ExtensionApi& m_api;
    Fts5Context* m_context;
};

} // namespace tessary
