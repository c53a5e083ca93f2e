#pragma once

namespace tessary {

// The checkpoints of writing a backup or restoring one, in order. A restore passes every one but
// databaseCopied (its database is copied as one of the listed files).
enum class BackupPhase {
    folderCreated,   // the temporary folder beside the destination exists and is empty
    databaseCopied,  // the database copy is in the temporary folder
    fileCopied,      // one more listed file is copied (once per file)
    manifestWritten, // manifest.json is in the temporary folder
    verified,        // the temporary folder passed verification
    moved,           // the temporary folder is the destination
};

} // namespace tessary
