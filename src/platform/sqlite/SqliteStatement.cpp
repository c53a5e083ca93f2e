/*
 * Wraps one prepared SQLite statement through its cycle of binding values, stepping through rows
 * and reading columns of the current row. Binding and stepping turn SQLite's result codes into
 * errors through the connection, while the column readers report none. A statement must be reset
 * after stepping before new values are bound. The connection is held by plain pointer and is used
 * again on destruction, so it must outlive the statement.
 */
#include "platform/sqlite/SqliteStatement.h"

#include "platform/sqlite/SqliteConnection.h"
#include "platform/sqlite/SqliteError.h"

#include <cstring>
#include <sqlite3.h>

namespace tessary {

SqliteStatement::SqliteStatement(SqliteConnection& connection, sqlite3_stmt* handle, bool cached)
    : m_connection(&connection)
    , m_handle(handle)
    , m_cached(cached)
{}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : m_connection(other.m_connection)
    , m_handle(other.m_handle)
    , m_cached(other.m_cached)
{
    // The emptied handle marks the moved-from object as owning nothing, so its destructor neither
    // releases nor finalizes the statement a second time.
    other.m_handle = nullptr;
}

SqliteStatement::~SqliteStatement()
{
    if (!m_handle)
        return;
    if (m_cached) {
        // Resetting ends a run that was left midway through its rows, and with it the read it may
        // hold open; clearing then drops the bound values before the connection gets the handle
        // back.
        sqlite3_reset(m_handle);
        sqlite3_clear_bindings(m_handle);
        m_connection->release(m_handle);
    } else {
        sqlite3_finalize(m_handle);
    }
}

void SqliteStatement::fail(int code) const
{
    m_connection->fail(code);
}

SqliteStatement& SqliteStatement::bind(int index, std::nullptr_t)
{
    if (const int code = sqlite3_bind_null(m_handle, index); code != SQLITE_OK)
        fail(code);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, qint64 value)
{
    if (const int code = sqlite3_bind_int64(m_handle, index, value); code != SQLITE_OK)
        fail(code);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, double value)
{
    if (const int code = sqlite3_bind_double(m_handle, index, value); code != SQLITE_OK)
        fail(code);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const QString& text)
{
    // The UTF-8 bytes live only until this method returns, so SQLITE_TRANSIENT makes SQLite take
    // its own copy. The length is passed in bytes, not characters: "é" counts as 2.
    const QByteArray utf8 = text.toUtf8();
    const int code =
        sqlite3_bind_text64(m_handle, index, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
                            SQLITE_TRANSIENT, SQLITE_UTF8);
    if (code != SQLITE_OK)
        fail(code);
    return *this;
}

// The null destructor leaves ownership with the caller. SQL itself sees the value as NULL; a
// function gets the pointer only by asking for it with an equal type string.
SqliteStatement& SqliteStatement::bindPointerOfType(int index, const void* pointer, const char* type)
{
    // The type's name lives as long as the program, as SQLite needs it to.
    const int code = sqlite3_bind_pointer(m_handle, index, const_cast<void*>(pointer), type, nullptr);
    if (code != SQLITE_OK)
        fail(code);
    return *this;
}

SqliteStatement& SqliteStatement::bindBlob(int index, const QByteArray& bytes)
{
    const int code = sqlite3_bind_blob64(m_handle, index, bytes.constData(),
                                         static_cast<sqlite3_uint64>(bytes.size()), SQLITE_TRANSIENT);
    if (code != SQLITE_OK)
        fail(code);
    return *this;
}

bool SqliteStatement::step()
{
    const int code = sqlite3_step(m_handle);
    if (code == SQLITE_ROW)
        return true;
    if (code == SQLITE_DONE)
        return false;
    // Any other code, busy included, ends here; fail does not return, so no value is needed after
    // it.
    fail(code);
}

// The statement is left finished, not rewound: binding again without reset is refused by SQLite as
// misuse.
void SqliteStatement::run()
{
    while (step()) {
    }
}

void SqliteStatement::reset()
{
    // The result is ignored because reset only repeats the error of the last step, which step has
    // already raised.
    sqlite3_reset(m_handle);
    sqlite3_clear_bindings(m_handle);
}

int SqliteStatement::columnCount() const
{
    return sqlite3_column_count(m_handle);
}

// Columns count from 0, unlike parameters: for SELECT a, b the name "b" gives 1. The match is
// case-sensitive, and the first of several equal names wins.
int SqliteStatement::columnIndex(const char* name) const
{
    for (int column = 0, count = columnCount(); column < count; ++column)
        if (const char* own = sqlite3_column_name(m_handle, column); own && std::strcmp(own, name) == 0)
            return column;
    return -1;
}

bool SqliteStatement::isNull(int column) const
{
    return sqlite3_column_type(m_handle, column) == SQLITE_NULL;
}

qint64 SqliteStatement::int64(int column) const
{
    return sqlite3_column_int64(m_handle, column);
}

double SqliteStatement::real(int column) const
{
    return sqlite3_column_double(m_handle, column);
}

QString SqliteStatement::text(int column) const
{
    // The text is fetched before its length, since the fetch may convert the value and the length
    // must be that of the UTF-8 form. NULL gives an empty string.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_handle, column));
    return QString::fromUtf8(data, sqlite3_column_bytes(m_handle, column));
}

QByteArray SqliteStatement::blob(int column) const
{
    // NULL and a zero-length blob both come out empty; isNull tells them apart.
    const auto* data = static_cast<const char*>(sqlite3_column_blob(m_handle, column));
    return QByteArray(data, sqlite3_column_bytes(m_handle, column));
}

QByteArrayView SqliteStatement::bytes(int column) const
{
    // Text first: asking for the text of a number converts it in place, and the length then counts it.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_handle, column));
    return QByteArrayView(data, sqlite3_column_bytes(m_handle, column));
}

std::optional<QString> SqliteStatement::optionalText(int column) const
{
    // NULL is tested before the value is read, because SQLite leaves the column type undefined
    // once a read has converted it.
    return isNull(column) ? std::nullopt : std::optional<QString>(text(column));
}

std::optional<double> SqliteStatement::optionalReal(int column) const
{
    return isNull(column) ? std::nullopt : std::optional<double>(real(column));
}

std::optional<qint64> SqliteStatement::optionalInt64(int column) const
{
    return isNull(column) ? std::nullopt : std::optional<qint64>(int64(column));
}

} // namespace tessary
