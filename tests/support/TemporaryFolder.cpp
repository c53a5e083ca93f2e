#include "support/TemporaryFolder.h"

#include <QDir>
#include <cstdlib>
#include <stdexcept>

namespace tessary::test {

TemporaryFolder::TemporaryFolder()
{
    QByteArray pattern = (QDir::tempPath() + QStringLiteral("/tessary-test-XXXXXX")).toLocal8Bit();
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

} // namespace tessary::test
