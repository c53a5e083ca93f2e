#include "core/import/FileVersion.h"

#include "platform/common/Error.h"
#include "platform/posix/FileSystem.h"

#include <QFile>
#include <array>
#include <charconv>

namespace tessary {

FileVersion FileVersion::read(const QString& path)
{
    const FileSystem::StatusResult found = FileSystem::status(path, FileSystem::Links::noFollow);
    if (found.error != 0)
        throw SystemError(found.error, QStringLiteral("read the attributes of"), path);
    const FileSystem::FileStatus& attributes = found.status;

    FileVersion version;
    const double birth = attributes.created.value_or(0.0);
    const QString fileNumber = attributes.fileNumber ? QString::number(*attributes.fileNumber) : path;
    version.identity = QString::number(attributes.device) + QLatin1Char(':') + fileNumber + QLatin1Char(':') +
                       secondsText(birth);
    version.size = attributes.size;
    if (attributes.modified)
        version.modified = Timestamp::fromUnixSeconds(*attributes.modified);
    if (attributes.created)
        version.created = Timestamp::fromUnixSeconds(birth);
    return version;
}

QString FileVersion::versionText() const
{
    return identity + QLatin1Char('|') + QString::number(size) + QLatin1Char('|') +
           secondsText(modified.unixSeconds);
}

QString FileVersion::secondsText(double seconds)
{
    std::array<char, 512> buffer{};
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds, std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer.data(), int(result.ptr - buffer.data()));
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

} // namespace tessary
