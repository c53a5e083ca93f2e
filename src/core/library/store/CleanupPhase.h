#pragma once

namespace tessary {

// The checkpoints of a deletion for good (trash purge, removal of previous edits), in order.
enum class CleanupPhase {
    recordsCommitted, // rows gone, ids in deleted_records, files queued in pending_file_deletions
    filesRemoved,     // the queued files are deleted and the queue is empty
};

} // namespace tessary
