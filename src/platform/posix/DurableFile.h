#pragma once

#include <QByteArrayView>
#include <QString>

// Writes whose result must survive a crash or a power cut: nothing is ever overwritten in place, every new
// file reaches the storage device before the folder that names it is flushed. Failures throw SystemError
// carrying the system's error number.
namespace tessary {

// Creates a new file at path (never over anything, never through a symbolic link, mode 0600), writes data,
// flushes it to the storage device and closes it. When the open fails nothing is removed; when a later step
// fails the new file is removed again. The folder is not flushed.
void writeFileDurably(QByteArrayView data, const QString& path);

// Flushes a folder's entries (creations, renames, removals) to the storage device. A folder that cannot be
// opened or flushed fails with EIO.
void syncDirectory(const QString& folder);

// Renames within one volume, replacing what is at to, then flushes the destination's folder and the
// source's. When the rename fails nothing changes; when a flush fails the rename stays done.
void renameDurably(const QString& from, const QString& to);

// Makes path appear complete or not at all, never replacing anything: data is written durably under a fresh
// temporary name (".<name>.tmp-<UUID>") in temporaryFolder, on the same volume, then moved to path without
// replacing, and path's folder is flushed. Fails with EEXIST when path is taken; on every failure the
// temporary file is removed (a crash can leave it behind, never a partial file at path). When only the final
// flush fails, the file stays in place.
void createFileCompletely(QByteArrayView data, const QString& path, const QString& temporaryFolder);

} // namespace tessary
