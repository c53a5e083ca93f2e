#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary::test {

// Sets the process's file-creation mask for as long as it lives.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask)
        : m_previous(::umask(mask))
    {}
    ~UmaskScope() { ::umask(m_previous); }
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;

private:
    mode_t m_previous;
};

// The permission bits of what is at path, never through a link.
inline mode_t modeOf(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

// Walks folder, itself included, and answers one line for each entry that is not a folder of mode 0700
// or a regular file of mode 0600 ("path 755"); anything else (a link, a pipe) is listed too. Folders
// are read here, apart from the code under test.
inline QStringList entriesNotPrivate(const QString& folder)
{
    QStringList found;
    struct stat info {};
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0) {
        found.append(folder + " missing");
        return found;
    }
    const mode_t mode = info.st_mode & 07777;
    if (S_ISDIR(info.st_mode)) {
        if (mode != 0700)
            found.append(folder + " " + QString::number(mode, 8));
        const QStringList names =
            QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& name : names)
            found.append(entriesNotPrivate(folder + "/" + name));
    } else if (!S_ISREG(info.st_mode) || mode != 0600) {
        found.append(folder + (S_ISREG(info.st_mode) ? " " + QString::number(mode, 8) : " not a file"));
    }
    return found;
}

// Keeps every entry of a folder from being removed for as long as it lives, also for root: the folder
// is marked immutable where the process may (root on a file system that supports it), else made
// read-only. held() is false when neither worked, and the test cannot show the case then.
class UndeletableFolder {
public:
    explicit UndeletableFolder(const QString& folder)
        : m_path(QFile::encodeName(folder))
    {
        if (::geteuid() == 0) {
            m_immutable = setImmutable(true);
            m_held = m_immutable;
        } else {
            m_held = ::chmod(m_path.constData(), 0555) == 0;
        }
    }
    ~UndeletableFolder()
    {
        if (m_immutable)
            setImmutable(false);
        else if (m_held)
            ::chmod(m_path.constData(), 0700);
    }
    UndeletableFolder(const UndeletableFolder&) = delete;
    UndeletableFolder& operator=(const UndeletableFolder&) = delete;

    bool held() const { return m_held; }

private:
    bool setImmutable(bool on)
    {
        const int fd = ::open(m_path.constData(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    QByteArray m_path;
    bool m_immutable = false;
    bool m_held = false;
};

} // namespace tessary::test
