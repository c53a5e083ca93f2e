/*
 * Gives C++ access to what FTS5 tells an auxiliary function about the current row, its query and
 * its table. The methods forward to the extension API with the stored context; where a call
 * returns a result code, check() turns an error into a SqliteError. tokensInSizeRecord needs
 * neither, as it decodes a size record from its bytes alone.
 */
#include "platform/sqlite/Fts5Row.h"

#include "platform/sqlite/SqliteError.h"

#include <sqlite3.h>

#include <limits>

namespace tessary {
namespace {

void check(int code)
{
    if (code != SQLITE_OK)
        throw SqliteError(code, sqlite3_errstr(code));
}

struct Tokenizing {
    bool (*callback)(void*, int, int);
    void* token;
};

int takeToken(void* context, int flags, const char*, int, int start, int end)
{
    // A colocated token, such as a synonym, shares the position of the one before it, so it is not
    // reported separately.
    if (flags & FTS5_TOKEN_COLOCATED)
        return SQLITE_OK;
    const auto* tokenizing = static_cast<const Tokenizing*>(context);
    // SQLITE_DONE ends the tokenizing without an error.
    return tokenizing->callback(tokenizing->token, start, end) ? SQLITE_OK : SQLITE_DONE;
}

} // namespace

qint64 Fts5Row::rowid() const
{
    return m_api.xRowid(m_context);
}

int Fts5Row::phraseCount() const
{
    return m_api.xPhraseCount(m_context);
}

int Fts5Row::columnCount() const
{
    return m_api.xColumnCount(m_context);
}

int Fts5Row::phraseSize(int phrase) const
{
    return m_api.xPhraseSize(m_context, phrase);
}

int Fts5Row::instanceCount() const
{
    int count = 0;
    check(m_api.xInstCount(m_context, &count));
    return count;
}

Fts5Row::Instance Fts5Row::instance(int index) const
{
    Instance instance{};
    // The index runs from 0 to instanceCount() - 1; one outside that range makes the call fail and
    // check() throw.
    check(m_api.xInst(m_context, index, &instance.phrase, &instance.column, &instance.offset));
    return instance;
}

std::optional<std::string_view> Fts5Row::columnText(int column) const
{
    const char* text = nullptr;
    int bytes = 0;
    check(m_api.xColumnText(m_context, column, &text, &bytes));
    if (!text)
        return std::nullopt;
    // The view borrows FTS5's memory and must not be kept beyond the current row.
    return std::string_view(text, size_t(bytes));
}

int Fts5Row::columnSize(int column) const
{
    int tokens = 0;
    check(m_api.xColumnSize(m_context, column, &tokens));
    return tokens;
}

qint64 Fts5Row::tableRows() const
{
    sqlite3_int64 rows = 0;
    check(m_api.xRowCount(m_context, &rows));
    return rows;
}

qint64 Fts5Row::tableTokens(int column) const
{
    sqlite3_int64 tokens = 0;
    check(m_api.xColumnTotalSize(m_context, column, &tokens));
    return tokens;
}

qint64 Fts5Row::rowsWithPhrase(int phrase) const
{
    qint64 rows = 0;
    // FTS5 runs the phrase as a query of its own over the whole table and calls back once per
    // matching row.
    check(
        m_api.xQueryPhrase(m_context, phrase, &rows, [](const Fts5ExtensionApi*, Fts5Context*, void* count) {
            ++*static_cast<qint64*>(count);
            return SQLITE_OK;
        }));
    return rows;
}

void* Fts5Row::heldQueryState() const
{
    // The 0 leaves the state in place for later rows; a nonzero value would clear it from the
    // query.
    return m_api.xGetAuxdata(m_context, 0);
}

void Fts5Row::keepQueryState(void* state, void (*destroy)(void*)) const
{
    // On failure the module has destroyed the state already.
    check(m_api.xSetAuxdata(m_context, state, destroy));
}

std::optional<qint64> Fts5Row::tokensInSizeRecord(QByteArrayView record, int columns)
{
    // A varint holds seven bits a byte, the most significant first, while the top bit is set; a ninth
    // byte holds eight.
    qint64 total = 0;
    qsizetype at = 0;
    // For two columns, the bytes 81 00 05 in hexadecimal give (1 << 7) | 0 = 128 and then 5, so
    // the total is 133.
    for (int column = 0; column < columns; ++column) {
        quint64 value = 0;
        for (int byte = 0;; ++byte) {
            // A record that ends too early is refused, as are bytes left over after the last
            // column.
            if (at >= record.size())
                return std::nullopt;
            const auto next = quint8(record[at++]);
            if (byte == 8) {
                value = (value << 8) | next;
                break;
            }
            value = (value << 7) | (next & 0x7f);
            if (!(next & 0x80))
                break;
        }
        // The index counts each column's tokens in an int.
        if (value > quint64(std::numeric_limits<int>::max()))
            return std::nullopt;
        total += qint64(value);
    }
    if (at != record.size())
        return std::nullopt;
    return total;
}

void Fts5Row::throwCorrupt()
{
    throw SqliteError(SQLITE_CORRUPT_VTAB, sqlite3_errstr(SQLITE_CORRUPT_VTAB));
}

void Fts5Row::tokenizeWith(std::string_view text, TokenCallback callback, void* token) const
{
    Tokenizing tokenizing{callback, token};
    const int code = m_api.xTokenize(m_context, text.data(), int(text.size()), &tokenizing, takeToken);
    // SQLITE_DONE means that the callback asked to stop, so it counts as success.
    if (code != SQLITE_DONE)
        check(code);
}

} // namespace tessary
