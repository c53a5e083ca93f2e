#pragma once

namespace tessary {

// The checkpoints of one recording's commit, in the order they are reached. Never stored: recovery
// infers how far a commit came from which files and rows exist.
enum class RecordingPhase {
    journalRewritten, // the save's journal is on disk
    posterWritten,    // Posters/<id>.png is in place
    moviePromoted,    // the movie is in Recordings
    rowsCommitted,    // the database rows are committed; the journal is still there
};

} // namespace tessary
