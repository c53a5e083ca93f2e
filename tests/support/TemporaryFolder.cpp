/*
 * Makes a uniquely named folder under the system's temporary directory, builds paths inside it and
 * deletes it on destruction. A separate helper creates symbolic links.
 */
#include "support/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>
#include <gtest/gtest.h>
#include <stdexcept>
#include <unistd.h>

namespace tessary::test {

TemporaryFolder::TemporaryFolder()
{
    QByteArray pattern = (QDir::tempPath() + QStringLiteral("/tessary-test-XXXXXX")).toLocal8Bit();
    // mkdtemp replaces the six X's in the buffer itself, so pattern holds the real path
    // afterwards.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("could not create a temporary folder");
    m_path = QString::fromLocal8Bit(pattern);
}

TemporaryFolder::~TemporaryFolder()
{
    QDir(m_path).removeRecursively();
}

QString TemporaryFolder::file(const QString& name) const
{
    return m_path + QLatin1Char('/') + name;
}

void symlink(const QString& target, const QString& link)
{
    QDir().mkpath(QFileInfo(link).absolutePath());
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
}

} // namespace tessary::test
