#include "core/storage/RecoveryMark.h"

#include "core/common/AtomicFile.h"
#include "core/common/FileReader.h"
#include "platform/common/Error.h"
#include "platform/posix/FileSystem.h"

namespace tessary {
namespace {

const QLatin1String kMarkSuffix(".recovering");
// A mark names a few files; anything longer is not one of ours.
constexpr qint64 kMarkSizeLimit = 64 * 1024;

QString markNameOf(const QString& journalName)
{
    return QLatin1Char('.') + journalName + kMarkSuffix;
}

// A name that stays inside Staging when joined to it.
bool isPlainName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0)) &&
           name != QLatin1String(".") && name != QLatin1String("..");
}

} // namespace

RecoveryMark::RecoveryMark(QString staging, const QStringList& files)
    : m_path(std::move(staging) + QLatin1Char('/') + markNameOf(files.first()))
{
    if (FileSystem::existsWithoutFollowing(m_path)) {
        m_heldBack = true;
        return;
    }
    try {
        AtomicFile::write(m_path, files.join(QLatin1Char('\n')).toUtf8(), AtomicFile::FolderFlush::now);
        m_written = true;
    } catch (const SystemError&) {
    }
}

RecoveryMark::~RecoveryMark()
{
    if (!m_written)
        return;
    // Flushed, so that a power cut after the recovery cannot bring the mark back and set aside an item
    // that was recovered.
    FileSystem::removeFile(m_path);
    try {
        AtomicFile::syncDirectory(m_path.section(QLatin1Char('/'), 0, -2));
    } catch (const SystemError&) {
    }
}

std::vector<RecoveryMark::LeftBehind> RecoveryMark::leftBehind(const QString& staging)
{
    std::vector<LeftBehind> found;
    for (const QString& name : FileSystem::entryNames(staging)) {
        if (!name.startsWith(QLatin1Char('.')) || !name.endsWith(kMarkSuffix) ||
            name.size() <= 1 + kMarkSuffix.size())
            continue;
        const QString journal = name.mid(1).chopped(kMarkSuffix.size());
        if (!isPlainName(journal))
            continue;
        QStringList files;
        try {
            const QString text =
                QString::fromUtf8(FileReader::readAll(staging + QLatin1Char('/') + name, kMarkSizeLimit));
            for (const QString& file : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                if (isPlainName(file) && !files.contains(file))
                    files.append(file);
            }
        } catch (const SystemError&) {
        }
        // The journal comes first, as the mark's own name says it.
        files.removeAll(journal);
        files.prepend(journal);
        found.push_back(LeftBehind{.markName = name, .files = files});
    }
    return found;
}

void RecoveryMark::clear(const QString& staging, const QString& markName)
{
    // One that stays is met again with nothing left to set aside, and cleared then.
    FileSystem::removeFile(staging + QLatin1Char('/') + markName);
    try {
        AtomicFile::syncDirectory(staging);
    } catch (const SystemError&) {
    }
}

} // namespace tessary
