#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstddef>
#include <optional>

struct sqlite3_stmt;

namespace tessary {

class SqliteConnection;

// A prepared statement. Values are always bound as parameters (1-based), never pasted into SQL.
// Statements come from SqliteConnection::prepare; a cached one is reset and handed back on destruction.
class SqliteStatement {
public:
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&&) = delete;
    SqliteStatement(const SqliteStatement&) = delete;
    ~SqliteStatement();

    SqliteStatement& bind(int index, std::nullptr_t);
    SqliteStatement& bind(int index, int value) { return bind(index, static_cast<qint64>(value)); }
    SqliteStatement& bind(int index, qint64 value);
    SqliteStatement& bind(int index, bool value) { return bind(index, static_cast<qint64>(value ? 1 : 0)); }
    SqliteStatement& bind(int index, double value);
    SqliteStatement& bind(int index, const QString& text);
    SqliteStatement& bind(int index, const char* text) { return bind(index, QString::fromUtf8(text)); }
    SqliteStatement& bindBlob(int index, const QByteArray& bytes);
    // Passes an object to this program's own SQL functions (SqlValue::pointer<T>); it must stay valid
    // while the statement runs. Null binds NULL.
    template <class T> SqliteStatement& bindPointer(int index, const T* pointer)
    {
        return bindPointerOfType(index, pointer, typeid(T).name());
    }
    template <class T> SqliteStatement& bind(int index, const std::optional<T>& value)
    {
        return value ? bind(index, *value) : bind(index, nullptr);
    }

    // Binds each argument to the next parameter, starting at 1.
    template <class... Args> SqliteStatement& bindAll(const Args&... args)
    {
        int index = 1;
        (bind(index++, args), ...);
        return *this;
    }

    // Advances to the next row; false when the statement is done.
    bool step();
    // Runs the statement to completion, ignoring any rows.
    void run();
    // Rewinds and clears the bindings so the statement can run again.
    void reset();

    int columnCount() const;
    // The position of the result column of that name (its alias, or the column's own name); -1 when the
    // statement has none.
    int columnIndex(const char* name) const;
    bool isNull(int column) const;
    qint64 int64(int column) const;
    double real(int column) const;
    bool boolean(int column) const { return int64(column) != 0; }
    QString text(int column) const;
    QByteArray blob(int column) const;
    // The column's text (or blob) bytes in place, valid until the next step or reset: no copy is made.
    QByteArrayView bytes(int column) const;
    std::optional<QString> optionalText(int column) const;
    std::optional<double> optionalReal(int column) const;
    std::optional<qint64> optionalInt64(int column) const;

private:
    SqliteStatement& bindPointerOfType(int index, const void* pointer, const char* type);

    friend class SqliteConnection;
    SqliteStatement(SqliteConnection& connection, sqlite3_stmt* handle, bool cached);
    [[noreturn]] void fail(int code) const;

    SqliteConnection* m_connection;
    sqlite3_stmt* m_handle;
    bool m_cached;
};

} // namespace tessary
