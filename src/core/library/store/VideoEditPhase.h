#pragma once

namespace tessary {

// The checkpoints of saving a video edit, in the order they are reached. Never stored: recovery infers
// how far a save came from which files and rows exist.
enum class VideoEditPhase {
    exported,          // the staged movie is written, validated and digested; no journal yet
    journalWritten,    // the journal is beside the staged movie
    posterWritten,     // Posters/<rev>.png is in place
    moviePromoted,     // the movie is in Revisions
    metadataCommitted, // the rows are committed (or refused); the journal is still there
};

} // namespace tessary
