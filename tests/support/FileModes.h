#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <sys/stat.h>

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

} // namespace tessary::test
