/*
 * Wraps the SQLite C API for one connection: it opens the database, prepares and caches
 * statements, and makes C++ functions callable from SQL. prepare() lends a cached handle to a
 * SqliteStatement and marks it in use until release() clears the mark. For custom functions SQLite
 * holds a heap-allocated std::function as user data; the callbacks convert the arguments to
 * SqlValue, call it and pass its result back. Failed result codes become exceptions here, and in
 * the callbacks exceptions become SQLite errors.
 */
#include "platform/sqlite/SqliteConnection.h"

#include "platform/common/Error.h"
#include "platform/posix/FileDescriptor.h"
#include "platform/sqlite/SqliteError.h"

#include <sqlite3.h>

#include <array>

namespace tessary {
namespace {

// Only a cancellation interrupts a statement, so an interrupt is reported as one.
[[noreturn]] void throwError(int extendedCode, const std::string& message)
{
    // The low byte is the primary code: 266 (SQLITE_IOERR_READ) & 0xff gives 10 (SQLITE_IOERR).
    // Masking makes the test independent of any extended bits.
    if ((extendedCode & 0xff) == SQLITE_INTERRUPT)
        throw CancelledError();
    throw SqliteError(extendedCode, message);
}

SqlValue toPlainSqlValue(sqlite3_value* value)
{
    switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
        return SqlValue::fromInteger(sqlite3_value_int64(value));
    case SQLITE_FLOAT:
        return SqlValue::fromReal(sqlite3_value_double(value));
    case SQLITE_TEXT: {
        // The text must be fetched before its length, since fetching may convert the value to
        // UTF-8 and change the byte count.
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
        return {SqlValue::Type::Text, 0, 0, QByteArray(text, sqlite3_value_bytes(value))};
    }
    case SQLITE_BLOB: {
        // SQLite answers a null pointer and length 0 for an empty blob; the result is still a
        // Blob, not Null.
        const auto* data = static_cast<const char*>(sqlite3_value_blob(value));
        return SqlValue::fromBlob(QByteArray(data, sqlite3_value_bytes(value)));
    }
    default:
        return SqlValue::null();
    }
}

SqlValue toSqlValue(sqlite3_value* value)
{
    SqlValue converted = toPlainSqlValue(value);
    // A bound pointer looks like NULL to SQL and converts to Null, so source is the one way
    // pointer() can reach it.
    converted.source = value;
    return converted;
}

void setResult(sqlite3_context* context, const SqlValue& value)
{
    switch (value.type) {
    case SqlValue::Type::Null:
        sqlite3_result_null(context);
        break;
    case SqlValue::Type::Integer:
        sqlite3_result_int64(context, value.integer);
        break;
    case SqlValue::Type::Real:
        sqlite3_result_double(context, value.real);
        break;
    case SqlValue::Type::Text:
        // SQLITE_TRANSIENT makes SQLite copy the bytes; they belong to a SqlValue that is gone
        // once the callback returns.
        sqlite3_result_text64(context, value.bytes.constData(),
                              static_cast<sqlite3_uint64>(value.bytes.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    case SqlValue::Type::Blob:
        sqlite3_result_blob64(context, value.bytes.constData(),
                              static_cast<sqlite3_uint64>(value.bytes.size()), SQLITE_TRANSIENT);
        break;
    }
}

void callScalarFunction(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    auto* function = static_cast<SqliteConnection::ScalarFunction*>(sqlite3_user_data(context));
    try {
        std::vector<SqlValue> arguments;
        arguments.reserve(static_cast<size_t>(argc));
        for (int i = 0; i < argc; ++i)
            arguments.push_back(toSqlValue(argv[i]));
        setResult(context, (*function)(arguments));
    } catch (const std::exception& error) {
        // C++ exceptions must not unwind through SQLite's C frames. The statement fails with this
        // text, which SQLite copies; the code of a SqliteError is not passed on.
        sqlite3_result_error(context, error.what(), -1);
    }
}

void destroyScalarFunction(void* function)
{
    delete static_cast<SqliteConnection::ScalarFunction*>(function);
}

void callFts5Function(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int argc,
                      sqlite3_value** argv)
{
    auto* function = static_cast<SqliteConnection::Fts5Function*>(api->xUserData(fts));
    try {
        // Called once per row of a query: a few arguments are kept off the heap.
        std::array<SqlValue, 4> few;
        std::vector<SqlValue> many;
        // Four arguments use the array, five the vector. With up to four, many stays empty, and
        // that selects the span below.
        if (argc > int(few.size()))
            many.resize(static_cast<size_t>(argc));
        const std::span<SqlValue> arguments = many.empty()
                                                  ? std::span<SqlValue>(few.data(), static_cast<size_t>(argc))
                                                  : std::span<SqlValue>(many);
        for (int i = 0; i < argc; ++i)
            arguments[static_cast<size_t>(i)] = toSqlValue(argv[i]);
        setResult(context, (*function)(Fts5Row(*api, fts), arguments));
    } catch (const SqliteError& error) {
        // Passing the extended code on lets SQLITE_CORRUPT_VTAB from throwCorrupt() reach the
        // caller of the query; the exception's own message is dropped.
        sqlite3_result_error_code(context, error.extendedCode());
    } catch (const std::exception& error) {
        sqlite3_result_error(context, error.what(), -1);
    }
}

void destroyFts5Function(void* function)
{
    delete static_cast<SqliteConnection::Fts5Function*>(function);
}

} // namespace

const void* SqlValue::pointerOfType(const char* type) const
{
    // SQLite compares type with the name given at binding and answers null when they differ. A
    // value made by the from... functions has no source and so no pointer.
    return source ? sqlite3_value_pointer(static_cast<sqlite3_value*>(const_cast<void*>(source)), type)
                  : nullptr;
}

SqliteConnection::SqliteConnection(const QString& path, Mode mode)
    : m_path(path)
    , m_mode(mode)
{
    // SQLite would create the file 0644 less the umask, and its journal, -wal and -shm files copy the
    // database's mode: made here first, it is private from the start and so are they.
    if (mode == Mode::ReadWrite && !path.isEmpty() && path != QLatin1String(":memory:"))
        FileDescriptor::open(path, FileDescriptor::Access::createNew);
    // SQLite counts every allocation under one process-wide mutex unless told not to; nothing here
    // reads the counts, and the mutex holds up readers that work at once on several threads.
    static const bool configured = [] {
        // This setting is accepted only before the library is initialized, and opening a
        // connection initializes it, so both calls run once, ahead of the first open.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return sqlite3_initialize() == SQLITE_OK;
    }();
    (void)configured;
    // NOMUTEX drops SQLite's own locking of the connection, which is why one thread at a time must
    // use it. EXRESCODE makes the open call itself answer extended codes.
    const int flags =
        (mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
        SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    const int code = sqlite3_open_v2(path.toUtf8().constData(), &m_db, flags, nullptr);
    if (code != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the message and must be closed.
        // The message is copied first, as closing frees it.
        const std::string message = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(code);
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw SqliteError(code, message + " (" + path.toStdString() + ")");
    }
    sqlite3_extended_result_codes(m_db, 1);
    // Writers queue on the pool; this only covers another process (a backup reader, a checkpoint).
    sqlite3_busy_timeout(m_db, 10000);
}

SqliteConnection::~SqliteConnection()
{
    // Cached handles belong to the connection and are finalized even if marked in use, so no
    // SqliteStatement may outlive it.
    for (const CachedStatement& cached : std::as_const(m_cache))
        sqlite3_finalize(cached.handle);
    sqlite3_close_v2(m_db);
}

void SqliteConnection::fail(int code) const
{
    // Reads the connection's last error, so it must be called before another SQLite call replaces
    // that; code serves only when the connection records none.
    throwError(sqlite3_extended_errcode(m_db) ? sqlite3_extended_errcode(m_db) : code, sqlite3_errmsg(m_db));
}

void SqliteConnection::execute(const QString& sql)
{
    char* message = nullptr;
    const int code = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message);
    if (code != SQLITE_OK) {
        // Copied because the buffer belongs to SQLite and is freed before the throw.
        const std::string text = message ? message : sqlite3_errstr(code);
        sqlite3_free(message);
        throwError(sqlite3_extended_errcode(m_db), text);
    }
}

SqliteStatement SqliteConnection::prepare(const QString& sql)
{
    auto found = m_cache.find(sql);
    if (found != m_cache.end() && !found->inUse) {
        found->inUse = true;
        return SqliteStatement(*this, found->handle, true);
    }
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* handle = nullptr;
    const char* tail = nullptr;
    // False when the same text is cached but in use: this copy then stays out of the cache, where
    // it would replace the entry whose handle is still lent out.
    const bool cache = found == m_cache.end();
    const int code = sqlite3_prepare_v3(m_db, utf8.constData(), static_cast<int>(utf8.size() + 1),
                                        cache ? SQLITE_PREPARE_PERSISTENT : 0, &handle, &tail);
    if (code != SQLITE_OK)
        fail(code);
    // Text that is empty or only a comment prepares successfully but yields no handle.
    if (!handle)
        throw SqliteError(SQLITE_MISUSE, "empty SQL statement");
    // The tail is what follows the first statement. "SELECT 1; " passes, while "SELECT 1; SELECT
    // 2" is refused and its handle finalized, since nothing owns it yet.
    if (tail && *tail != '\0' && QByteArray(tail).trimmed() != "" && QByteArray(tail).trimmed() != ";") {
        sqlite3_finalize(handle);
        throw SqliteError(SQLITE_MISUSE, "prepare takes exactly one statement: " + sql.toStdString());
    }
    if (cache)
        m_cache.insert(sql, CachedStatement{handle, true});
    return SqliteStatement(*this, handle, cache);
}

// Makes a cached handle available to prepare() again. It neither resets the statement nor clears
// its bindings, and a handle outside the cache changes nothing.
void SqliteConnection::release(sqlite3_stmt* statement)
{
    for (CachedStatement& cached : m_cache) {
        if (cached.handle == statement) {
            cached.inUse = false;
            return;
        }
    }
}

void SqliteConnection::createFunction(const QString& name, int argumentCount, bool deterministic,
                                      bool innocuous, ScalarFunction function)
{
    int flags = SQLITE_UTF8;
    if (deterministic)
        flags |= SQLITE_DETERMINISTIC;
    if (innocuous)
        flags |= SQLITE_INNOCUOUS;
    // SQLite keeps this raw pointer as user data beyond the call, so the function has to live on
    // the heap.
    auto* holder = new ScalarFunction(std::move(function));
    // sqlite3_create_function_v2 calls the destructor itself when registration fails.
    const int code = sqlite3_create_function_v2(m_db, name.toUtf8().constData(), argumentCount, flags, holder,
                                                callScalarFunction, nullptr, nullptr, destroyScalarFunction);
    if (code != SQLITE_OK)
        fail(code);
}

void SqliteConnection::createFts5Function(const QString& name, Fts5Function function)
{
    // The module hands out its registration table through a pointer that only this query can pass.
    fts5_api* api = nullptr;
    {
        sqlite3_stmt* statement = nullptr;
        int code = sqlite3_prepare_v2(m_db, "SELECT fts5(?1)", -1, &statement, nullptr);
        if (code == SQLITE_OK) {
            // The query writes the table's address into api through this pointer; the type string
            // must match exactly or api stays null.
            sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
            code = sqlite3_step(statement);
            code = code == SQLITE_ROW ? SQLITE_OK : code;
        }
        sqlite3_finalize(statement);
        if (code != SQLITE_OK)
            fail(code);
    }
    if (!api || api->iVersion < 2)
        throw SqliteError(SQLITE_ERROR, "the full-text module offers no auxiliary functions");
    auto* holder = new Fts5Function(std::move(function));
    const int code =
        api->xCreateFunction(api, name.toUtf8().constData(), holder, callFts5Function, destroyFts5Function);
    if (code != SQLITE_OK) {
        // Unlike sqlite3_create_function_v2, a failed registration here leaves the holder with the
        // caller.
        delete holder;
        fail(code);
    }
    m_fts5Functions.insert(name);
}

// run() reads this straight after its statement, before another one can replace the count.
qint64 SqliteConnection::changes() const
{
    return sqlite3_changes64(m_db);
}

qint64 SqliteConnection::lastInsertRowId() const
{
    return sqlite3_last_insert_rowid(m_db);
}

bool SqliteConnection::inTransaction() const
{
    return sqlite3_get_autocommit(m_db) == 0;
}

// The stopped statement answers SQLITE_INTERRUPT, which throwError() turns into CancelledError.
// The connection must stay open during the call.
void SqliteConnection::interrupt()
{
    sqlite3_interrupt(m_db);
}

} // namespace tessary
