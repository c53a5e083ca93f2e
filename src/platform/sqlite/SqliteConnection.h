#pragma once

#include "platform/sqlite/Fts5Row.h"
#include "platform/sqlite/SqlValue.h"
#include "platform/sqlite/SqliteStatement.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <span>

struct sqlite3;
struct sqlite3_stmt;

namespace tessary {

// One open SQLite connection. Not thread-safe: a connection is used by one thread at a time
// (SqliteConnectionPool hands them out).
class SqliteConnection {
public:
    enum class Mode { ReadWrite, ReadOnly };
    using ScalarFunction = std::function<SqlValue(std::span<const SqlValue> arguments)>;
    // Called for each row of a full-text query with the arguments after the table's name.
    using Fts5Function = std::function<SqlValue(const Fts5Row& row, std::span<const SqlValue> arguments)>;

    // Opens (and for ReadWrite creates) the database file. Throws SqliteError.
    SqliteConnection(const QString& path, Mode mode);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    // Runs one or more statements that take no parameters (schema, pragmas, transactions).
    void execute(const QString& sql);

    // Prepares one statement. Statements are cached by their text; a statement that is still in use
    // when the same text is prepared again gets a fresh, uncached copy.
    SqliteStatement prepare(const QString& sql);

    // Prepares, binds and runs one statement; answers the number of rows changed.
    template <class... Args> qint64 run(const QString& sql, const Args&... args)
    {
        prepare(sql).bindAll(args...).run();
        return changes();
    }

    // The first column of the first row, or nullopt when there is no row or it is NULL.
    template <class... Args> std::optional<qint64> scalarInt64(const QString& sql, const Args&... args)
    {
        SqliteStatement statement = prepare(sql);
        statement.bindAll(args...);
        return statement.step() ? statement.optionalInt64(0) : std::nullopt;
    }
    template <class... Args> std::optional<QString> scalarText(const QString& sql, const Args&... args)
    {
        SqliteStatement statement = prepare(sql);
        statement.bindAll(args...);
        return statement.step() ? statement.optionalText(0) : std::nullopt;
    }

    // Registers a scalar SQL function with a fixed argument count. Deterministic functions may be
    // used in indexes and views; innocuous ones have no side effects and are safe in triggers and
    // schema of untrusted databases.
    void createFunction(const QString& name, int argumentCount, bool deterministic, bool innocuous,
                        ScalarFunction function);

    // Registers an auxiliary function of the full-text tables (FTS5) on this connection, called in SQL
    // as name(table, arguments...). Throws SqliteError.
    void createFts5Function(const QString& name, Fts5Function function);
    bool hasFts5Function(const QString& name) const { return m_fts5Functions.contains(name); }

    qint64 changes() const;
    qint64 lastInsertRowId() const;
    bool inTransaction() const;
    bool isReadOnly() const { return m_mode == Mode::ReadOnly; }
    // Makes a running statement on this connection stop with SQLITE_INTERRUPT; safe from any thread.
    void interrupt();

    const QString& path() const { return m_path; }
    sqlite3* handle() const { return m_db; }

private:
    friend class SqliteStatement;
    [[noreturn]] void fail(int code) const;
    void release(sqlite3_stmt* statement);

    sqlite3* m_db = nullptr;
    QString m_path;
    Mode m_mode;
    struct CachedStatement {
        sqlite3_stmt* handle;
        bool inUse;
    };
    QHash<QString, CachedStatement> m_cache;
    QSet<QString> m_fts5Functions;
};

} // namespace tessary
