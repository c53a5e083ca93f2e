#pragma once

#include <QtGlobal>
#include <atomic>
#include <utility>

namespace tessary {

// A deletion for good between its two steps: its rows are gone and its files queued
// (ImageStore::purgeTrashRecords, removePreviousEditRecords); ImageStore::removeQueuedFiles then deletes
// the files, on whichever thread the caller likes. Until it is destroyed the store counts a clean-up as
// running, which refuses video edits and other clean-ups. It must not outlive its store.
class CleanupRun {
public:
    CleanupRun(CleanupRun&& other) noexcept
        : m_cleaning(std::exchange(other.m_cleaning, nullptr))
        , m_deletedItems(other.m_deletedItems)
    {}
    CleanupRun& operator=(CleanupRun&&) = delete;
    CleanupRun(const CleanupRun&) = delete;
    ~CleanupRun()
    {
        if (m_cleaning)
            m_cleaning->store(false);
    }

    // How many items the rows' step deleted (trash purges only).
    qint64 deletedItems() const { return m_deletedItems; }

private:
    friend class ImageStore;
    // The flag is raised already.
    CleanupRun(std::atomic<bool>& cleaning, qint64 deletedItems)
        : m_cleaning(&cleaning)
        , m_deletedItems(deletedItems)
    {}

    std::atomic<bool>* m_cleaning;
    qint64 m_deletedItems;
};

} // namespace tessary
