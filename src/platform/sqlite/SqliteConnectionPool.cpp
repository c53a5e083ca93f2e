/*
 * Shares one database file between threads through a single writer and a bounded set of readers.
 * Writes queue on the writer's mutex; a read borrows an idle reader, opens another below the
 * limit, or waits for one to be returned. Transactions on both kinds of connection go through
 * runInTransaction().
 */
#include "platform/sqlite/SqliteConnectionPool.h"

#include "platform/sqlite/SqliteError.h"

#include <sqlite3.h>

namespace tessary {
namespace {

// Ends the transaction that body ran in: commit on success, roll back when body threw.
void runInTransaction(SqliteConnection& connection, const char* begin,
                      const std::function<void(SqliteConnection&)>& body)
{
    // Outside the try block, because a failed BEGIN leaves nothing to roll back.
    connection.execute(QString::fromLatin1(begin));
    try {
        body(connection);
    } catch (...) {
        // SQLite may already have rolled back on its own (a full disk, an interrupt).
        if (connection.inTransaction()) {
            // A failing ROLLBACK is swallowed so that the caller sees the error body threw.
            try {
                connection.execute(QStringLiteral("ROLLBACK"));
            } catch (...) {
            }
        }
        throw;
    }
    connection.execute(QStringLiteral("COMMIT"));
}

} // namespace

SqliteConnectionPool::SqliteConnectionPool(const QString& path, Setup setup, int readerLimit)
    : m_path(path)
    , m_setup(std::move(setup))
    , m_readerLimit(std::max(1, readerLimit))
{
    // The writer comes first because it can create the file, which a read-only connection cannot.
    // The limit is at least 1, or acquireReader() would wait forever.
    m_writer = std::make_unique<SqliteConnection>(path, SqliteConnection::Mode::ReadWrite);
    if (m_setup)
        m_setup(*m_writer);
}

SqliteConnectionPool::~SqliteConnectionPool() = default;

void SqliteConnectionPool::writerAccess(const Body& body)
{
    if (m_writerOwner == std::this_thread::get_id())
        throw std::logic_error("the database writer is already in use by this thread");
    std::lock_guard lock(m_writerMutex);
    m_writerOwner = std::this_thread::get_id();
    // Declared after the lock and so destroyed before it: the owner is cleared while the mutex is
    // still held, also when body throws.
    struct Release {
        std::thread::id& owner;
        ~Release() { owner = {}; }
    } release{m_writerOwner};
    body(*m_writer);
}

void SqliteConnectionPool::writeTransaction(const Body& body)
{
    // IMMEDIATE takes the write lock at the start, so a body that reads first cannot fail later
    // when upgrading to a write.
    writerAccess(
        [&](SqliteConnection& connection) { runInTransaction(connection, "BEGIN IMMEDIATE", body); });
}

void SqliteConnectionPool::readTransaction(const Body& body)
{
    std::unique_ptr<SqliteConnection> reader = acquireReader();
    try {
        // DEFERRED takes the snapshot at the first read, not at BEGIN.
        runInTransaction(*reader, "BEGIN DEFERRED", body);
    } catch (...) {
        releaseReader(std::move(reader));
        throw;
    }
    releaseReader(std::move(reader));
}

std::unique_ptr<SqliteConnection> SqliteConnectionPool::acquireReader()
{
    std::unique_lock lock(m_readerMutex);
    m_readerAvailable.wait(lock, [&] { return !m_idleReaders.empty() || m_openReaders < m_readerLimit; });
    if (!m_idleReaders.empty()) {
        std::unique_ptr<SqliteConnection> reader = std::move(m_idleReaders.back());
        m_idleReaders.pop_back();
        return reader;
    }
    // The place is reserved before unlocking, so slow opens do not block others or exceed the
    // limit: with limit 4 and 3 open, the count becomes 4 and the next caller waits.
    ++m_openReaders;
    lock.unlock();
    try {
        auto reader = std::make_unique<SqliteConnection>(m_path, SqliteConnection::Mode::ReadOnly);
        if (m_setup)
            m_setup(*reader);
        return reader;
    } catch (...) {
        // Gives the reserved place back and wakes a waiter, who may now open a reader instead.
        lock.lock();
        --m_openReaders;
        m_readerAvailable.notify_one();
        throw;
    }
}

void SqliteConnectionPool::releaseReader(std::unique_ptr<SqliteConnection> reader)
{
    std::lock_guard lock(m_readerMutex);
    // The reader stays open and counted in m_openReaders, ready for reuse.
    m_idleReaders.push_back(std::move(reader));
    m_readerAvailable.notify_one();
}

} // namespace tessary
