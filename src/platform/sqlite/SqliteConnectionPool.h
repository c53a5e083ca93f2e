#pragma once

#include "platform/sqlite/SqliteConnection.h"

#include <QString>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace tessary {

// The connections of one database file in write-ahead-log mode: one writer through which all writes
// pass one at a time, and readers that run concurrently with it and with each other, each reading a
// committed snapshot. Every connection gets the set-up before first use. Safe to use from any thread.
class SqliteConnectionPool {
public:
    using Setup = std::function<void(SqliteConnection&)>;

    // Opens the writer at once (so a bad file fails here); readers open on demand, at most readerLimit.
    SqliteConnectionPool(const QString& path, Setup setup, int readerLimit = 4);
    ~SqliteConnectionPool();
    SqliteConnectionPool(const SqliteConnectionPool&) = delete;
    SqliteConnectionPool& operator=(const SqliteConnectionPool&) = delete;

    // Runs body in one write transaction: committed when body returns, rolled back when it throws.
    template <class F> auto write(F&& body) -> std::invoke_result_t<F, SqliteConnection&>
    {
        return invoke(&SqliteConnectionPool::writeTransaction, std::forward<F>(body));
    }

    // Runs body on the writer outside any transaction (pragmas, checkpoints, a transaction of its own).
    template <class F> auto withWriter(F&& body) -> std::invoke_result_t<F, SqliteConnection&>
    {
        return invoke(&SqliteConnectionPool::writerAccess, std::forward<F>(body));
    }

    // Runs body in a read transaction on a reader: one consistent snapshot for all its statements.
    template <class F> auto read(F&& body) -> std::invoke_result_t<F, SqliteConnection&>
    {
        return invoke(&SqliteConnectionPool::readTransaction, std::forward<F>(body));
    }

    const QString& path() const { return m_path; }

private:
    using Body = std::function<void(SqliteConnection&)>;

    template <class F>
    auto invoke(void (SqliteConnectionPool::*runner)(const Body&), F&& body)
        -> std::invoke_result_t<F, SqliteConnection&>
    {
        using Result = std::invoke_result_t<F, SqliteConnection&>;
        if constexpr (std::is_void_v<Result>) {
            (this->*runner)([&](SqliteConnection& connection) { body(connection); });
        } else {
            std::optional<Result> result;
            (this->*runner)([&](SqliteConnection& connection) { result.emplace(body(connection)); });
            return std::move(*result);
        }
    }

    void writeTransaction(const Body& body);
    void writerAccess(const Body& body);
    void readTransaction(const Body& body);
    std::unique_ptr<SqliteConnection> acquireReader();
    void releaseReader(std::unique_ptr<SqliteConnection> reader);

    QString m_path;
    Setup m_setup;
    int m_readerLimit;

    std::mutex m_writerMutex;
    std::thread::id m_writerOwner;
    std::unique_ptr<SqliteConnection> m_writer;

    std::mutex m_readerMutex;
    std::condition_variable m_readerAvailable;
    std::vector<std::unique_ptr<SqliteConnection>> m_idleReaders;
    int m_openReaders = 0;
};

} // namespace tessary
