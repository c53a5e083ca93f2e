#include "core/import/FileVersion.h"

#include "platform/common/Error.h"

#include <QFile>
#include <array>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace tessary {

namespace {

double secondsOf(const struct statx_timestamp& time)
{
    return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
}

} // namespace

FileVersion FileVersion::read(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct statx attributes {};
    if (::statx(AT_FDCWD, native.constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
                &attributes) != 0)
        throw SystemError(errno, QStringLiteral("read the attributes of"), path);

    FileVersion version;
    const bool hasBirthTime = (attributes.stx_mask & STATX_BTIME) != 0;
    const double birth = hasBirthTime ? secondsOf(attributes.stx_btime) : 0.0;
    const QString fileNumber = (attributes.stx_mask & STATX_INO) ? QString::number(attributes.stx_ino) : path;
    version.identity = QString::number(quint64(makedev(attributes.stx_dev_major, attributes.stx_dev_minor))) +
                       QLatin1Char(':') + fileNumber + QLatin1Char(':') + secondsText(birth);
    version.size = (attributes.stx_mask & STATX_SIZE) ? attributes.stx_size : 0;
    if (attributes.stx_mask & STATX_MTIME)
        version.modified = Timestamp::fromUnixSeconds(secondsOf(attributes.stx_mtime));
    if (hasBirthTime)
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
