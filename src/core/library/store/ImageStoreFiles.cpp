#include "core/library/store/ImageStoreFiles.h"

#include "core/common/FileReader.h"

#include <QFile>
#include <sys/stat.h>

namespace tessary {

QByteArray ImageStoreFiles::readJournal(const QString& path)
{
    return FileReader::readAll(path, kJournalSizeLimit);
}

bool ImageStoreFiles::existsWithoutFollowing(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

} // namespace tessary
