/*
 * Helpers for the staging tests that plant files, read them back and list what a folder holds; a
 * failure is recorded without ending the calling test.
 */
#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <gtest/gtest.h>

namespace tessary::test::staging {

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    // Missing parent folders are made here, so tests can plant files at any depth.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        ADD_FAILURE() << "could not write " << path.toStdString();
}

inline QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// Every file below the folder, hidden ones too, relative to it and sorted.
inline QStringList filesBelow(const QString& folder)
{
    QStringList files;
    // Hidden files matter because recovery marks start with a dot; folders are not listed, so
    // empty ones go unnoticed.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next().mid(folder.size() + 1));
    files.sort();
    return files;
}

} // namespace tessary::test::staging
