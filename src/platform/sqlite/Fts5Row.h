#pragma once

#include <QByteArrayView>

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

    qint64 rowid() const;
    int columnCount() const;
    int phraseCount() const;
    int phraseSize(int phrase) const;
    int instanceCount() const;
    Instance instance(int index) const;
    // None when the column is NULL.
    std::optional<std::string_view> columnText(int column) const;
    // Tokens of the column, as the index counted them; of every column for -1.
    int columnSize(int column) const;

    // Of the whole table: its rows, the tokens of a column (of every column for -1), and the rows
    // that hold the phrase.
    qint64 tableRows() const;
    qint64 tableTokens(int column) const;
    qint64 rowsWithPhrase(int phrase) const;

    // What a function works out once per query: made by make() on the first row that asks, kept
    // until the query ends.
    template <class T, class Make> T& queryState(Make&& make) const
    {
        if (void* held = heldQueryState())
            return *static_cast<T*>(held);
        T* made = new T(make());
        keepQueryState(made, [](void* state) { delete static_cast<T*>(state); });
        return *made;
    }

    // The tokens of every column of a row, from its record in the table's size records ("<table>_docsize":
    // one SQLite varint per column); none when the record is not one of `columns` counts.
    static std::optional<qint64> tokensInSizeRecord(QByteArrayView record, int columns);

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
    void* heldQueryState() const;
    // Takes the state; destroys it and throws when it cannot be kept.
    void keepQueryState(void* state, void (*destroy)(void*)) const;

    const Fts5ExtensionApi& m_api;
    Fts5Context* m_context;
};

} // namespace tessary
