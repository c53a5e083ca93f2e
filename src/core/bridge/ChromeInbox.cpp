/*
 * Names, prepares, writes and reads the files of the exchange folder. A caller takes the folder
 * from inboxDirectory, has prepareInboxDirectory make it private, and joins folder, id and suffix
 * with fileURL; the resulting path goes to writeInboxFile or readChromeInboxFile. No state is kept
 * here, so every call works from its arguments and the disk alone.
 */
#include "core/bridge/ChromeInbox.h"

#include "core/bridge/ChromeBridgeError.h"
#include "core/common/AtomicFile.h"
#include "core/common/Uuid.h"
#include "platform/common/Error.h"
#include "platform/posix/BoundedFileRead.h"
#include "platform/posix/PrivateFolder.h"

#include <QDir>
#include <QStandardPaths>
#include <cerrno>

namespace tessary::ChromeBridge {

QString inboxDirectory()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(data).filePath(QStringLiteral("Tessary/ChromeInbox"));
}

void prepareInboxDirectory(const QString& folder)
{
    preparePrivateFolder(folder);
}

QString fileURL(const QString& folder, const QUuid& id, QLatin1StringView suffix)
{
    return QDir(folder).filePath(Uuid::text(id) + suffix);
}

void writeInboxFile(const QString& path, QByteArrayView data)
{
    // The temporary file is made 0600 before anything is written into it, and renamed whole.
    AtomicFile::write(path, data);
}

} // namespace tessary::ChromeBridge

namespace tessary {

QByteArray readChromeInboxFile(const QString& path, qint64 limit)
{
    BoundedFileRead read = BoundedFileRead::fromPath(path, limit);
    // A missing file keeps ENOENT, so a caller waiting for an answer can tell "not there" from a
    // file that is present but refused. The last two outcomes leave the switch and share the throw
    // below it.
    switch (read.outcome) {
    case BoundedFileRead::Outcome::read:
        return std::move(read.bytes);
    case BoundedFileRead::Outcome::missing:
        throw SystemError(ENOENT, QStringLiteral("read"), path);
    case BoundedFileRead::Outcome::notRegularFile:
    case BoundedFileRead::Outcome::tooLarge:
        break;
    }
    throw ChromeBridgeError(QStringLiteral("Invalid Chrome capture file."));
}

} // namespace tessary
