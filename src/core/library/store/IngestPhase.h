#pragma once

namespace tessary {

// The checkpoints of one ingest, in the order they are reached; edit commits use the same names.
// The phase is never stored: recovery infers it from which files exist.
enum class IngestPhase {
    journalWritten,    // the journal file is on disk
    pixelsStaged,      // the image bytes are on disk in Staging
    pixelsPromoted,    // the image file is in place under Originals
    metadataCommitted, // the database rows are committed
};

} // namespace tessary
