#include "core/library/store/ImageStoreFiles.h"

#include "platform/common/Error.h"

#include <QFile>
#include <cerrno>
#include <sys/stat.h>

namespace tessary {

QByteArray ImageStoreFiles::readWholeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SystemError(file.error() == QFileDevice::OpenError ? ENOENT : EIO, QStringLiteral("read"),
                          path);
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw SystemError(EIO, QStringLiteral("read"), path);
    return bytes;
}

bool ImageStoreFiles::existsWithoutFollowing(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

} // namespace tessary
