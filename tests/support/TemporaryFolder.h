#pragma once

#include <QString>

namespace tessary::test {

// A fresh folder for one test, removed with everything in it when the test ends.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const QString& path() const { return m_path; }
    // The path of name inside the folder.
    QString file(const QString& name) const;

private:
    QString m_path;
};

// Makes link a symbolic link to target, with the folders it needs; fails the test when it cannot.
void symlink(const QString& target, const QString& link);

} // namespace tessary::test
