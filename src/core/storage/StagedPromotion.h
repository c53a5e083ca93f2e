#pragma once

#include "core/common/AtomicFile.h"

#include <QString>
#include <functional>

namespace tessary {

// Moving a staged file into its place in a store. The staged file was written whole and flushed; the
// move is a rename within one volume, so the file is at one of its two names at every instant.
class StagedPromotion {
public:
    // Moves the staged file to destination, making the folders it needs. With FolderFlush::now the move
    // is on disk when this returns; byCaller leaves the destination's folder to the caller, which must
    // flush it before the journal that can redo the move goes. Throws SystemError.
    static void promote(const QString& staged, const QString& destination, AtomicFile::FolderFlush flush);
    // Recovery's promotion, for a move an interrupted save may or may not have made: the file in place,
    // or else the staged one, is handed to verify (which throws to refuse it), and a staged one is then
    // moved into place and flushed. Nothing moves when verify throws.
    static void finish(const QString& staged, const QString& destination,
                       const std::function<void(const QString& file)>& verify);
};

} // namespace tessary
