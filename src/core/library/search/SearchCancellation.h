#pragma once

#include <mutex>

namespace tessary {

class SqliteConnection;

// Shared between one running library search and whoever may cancel it. Cancelling sets a flag that the
// search polls, and interrupts the statement the search is running at that moment so that a long query
// stops promptly. The flag is never reset.
class SearchCancellation {
public:
    SearchCancellation() = default;
    SearchCancellation(const SearchCancellation&) = delete;
    SearchCancellation& operator=(const SearchCancellation&) = delete;

    // Safe from any thread, any number of times.
    void cancel();
    bool isCancelled() const;
    // Throws CancelledError once cancelled.
    void check() const;

    // While one exists, cancel() also interrupts the connection's running statement.
    class Attachment {
    public:
        Attachment(SearchCancellation* cancellation, SqliteConnection& connection);
        ~Attachment();
        Attachment(const Attachment&) = delete;
        Attachment& operator=(const Attachment&) = delete;

    private:
        SearchCancellation* m_cancellation;
    };

private:
    mutable std::mutex m_lock;
    bool m_cancelled = false;
    SqliteConnection* m_connection = nullptr;
};

} // namespace tessary
