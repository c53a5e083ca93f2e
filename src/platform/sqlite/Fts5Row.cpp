#include "platform/sqlite/Fts5Row.h"

#include "platform/sqlite/SqliteError.h"

#include <sqlite3.h>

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
    if (flags & FTS5_TOKEN_COLOCATED)
        return SQLITE_OK;
    const auto* tokenizing = static_cast<const Tokenizing*>(context);
    // SQLITE_DONE ends the tokenizing without an error.
    return tokenizing->callback(tokenizing->token, start, end) ? SQLITE_OK : SQLITE_DONE;
}

} // namespace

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
    return std::string_view(text, size_t(bytes));
}

int Fts5Row::columnSize(int column) const
{
    int tokens = 0;
    check(m_api.xColumnSize(m_context, column, &tokens));
    return tokens;
}

void Fts5Row::throwCorrupt()
{
    throw SqliteError(SQLITE_CORRUPT_VTAB, sqlite3_errstr(SQLITE_CORRUPT_VTAB));
}

void Fts5Row::tokenizeWith(std::string_view text, TokenCallback callback, void* token) const
{
    Tokenizing tokenizing{callback, token};
    const int code = m_api.xTokenize(m_context, text.data(), int(text.size()), &tokenizing, takeToken);
    if (code != SQLITE_DONE)
        check(code);
}

} // namespace tessary
