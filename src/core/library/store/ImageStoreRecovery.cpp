#include "core/library/store/ImageStore.h"

#include "core/common/AtomicFile.h"
#include "core/common/Clock.h"
#include "core/common/Uuid.h"
#include "core/image/FileDigest.h"
#include "core/image/ImageCodec.h"
#include "core/image/ImageFile.h"
#include "core/library/IngestManifest.h"
#include "core/library/LibraryPathError.h"
#include "core/library/database/ScreenshotRepository.h"
#include "core/library/store/ImageStoreError.h"
#include "core/library/store/ImageStoreFiles.h"
#include "core/library/store/RecoveryMark.h"
#include "platform/common/Error.h"
#include "platform/posix/FileSystem.h"
#include "platform/sqlite/SqliteConnectionPool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace tessary {
namespace {

const QStringList kOtherJournalSuffixes{".edit.json", ".recording.json", ".video-edit.json"};

// The journal's destination must be <root>/Originals/.../<ID>.<ext>, named by its own id.
bool journalPathIsSafe(const IngestManifest& manifest, const QString& root)
{
    if (!manifest.relativePath.startsWith(QLatin1String("Originals/")))
        return false;
    const QString originals = QDir::cleanPath(root) + QStringLiteral("/Originals/");
    const QString destination = QDir::cleanPath(root + QLatin1Char('/') + manifest.relativePath);
    if (!destination.startsWith(originals))
        return false;
    return QFileInfo(destination).completeBaseName() == manifest.id.toUpper();
}

// The file's birth time, when the file system records one.
std::optional<Timestamp> creationDate(const QString& path)
{
    const FileSystem::StatusResult found = FileSystem::status(path, FileSystem::Links::noFollow);
    if (found.error == 0 && found.status.created)
        return Timestamp::fromUnixSeconds(*found.status.created);
    return std::nullopt;
}

QString fromNative(const std::filesystem::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

} // namespace

void ImageStore::reconcileOriginals()
{
    std::lock_guard lock(m_mutex);
    adoptOrphanedOriginals(prepareLocked());
}

std::optional<QString> ImageStore::moveToQuarantine(const QStringList& fileNames)
{
    const QString folder = stagingPath() + QLatin1Char('/') + QLatin1String(kQuarantineFolder);
    try {
        AtomicFile::createDirectories(folder);
        for (const QString& name : fileNames) {
            const QString from = stagingPath() + QLatin1Char('/') + name;
            if (!ImageStoreFiles::existsWithoutFollowing(from))
                continue;
            QString to = folder + QLatin1Char('/') + name;
            for (int n = 2; ImageStoreFiles::existsWithoutFollowing(to); ++n)
                to = folder + QLatin1Char('/') + name + QStringLiteral(".%1").arg(n);
            AtomicFile::move(from, to);
        }
    } catch (const SystemError& error) {
        // Left where it is, it is met again at the next start; the library opens meanwhile.
        return error.message();
    }
    return std::nullopt;
}

bool ImageStore::quarantine(const QStringList& fileNames, const QString& reason)
{
    if (const std::optional<QString> failure = moveToQuarantine(fileNames)) {
        m_recoveryWarnings.append(
            QStringLiteral("Could not set aside “%1” (%2): %3").arg(fileNames.first(), *failure, reason));
        return false;
    }
    m_recoveryWarnings.append(QStringLiteral("Set aside “%1” in Staging/%2: %3")
                                  .arg(fileNames.first(), QLatin1String(kQuarantineFolder), reason));
    return true;
}

void ImageStore::setAsideCrashedRecoveries()
{
    const QString staging = stagingPath();
    if (!QFileInfo(staging).isDir())
        return;
    for (const RecoveryMark::LeftBehind& mark : RecoveryMark::leftBehind(staging)) {
        // A mark outlives its item only when the process ended between the two.
        const bool left = std::any_of(mark.files.begin(), mark.files.end(), [&](const QString& name) {
            return ImageStoreFiles::existsWithoutFollowing(staging + QLatin1Char('/') + name);
        });
        // Tried again at every start, the item would end every start: it stays held back by its mark
        // until it can be moved.
        if (left &&
            !quarantine(mark.files, QStringLiteral("the app stopped while recovering it at the last start.")))
            continue;
        RecoveryMark::clear(staging, mark.markName);
    }
}

void ImageStore::reachedRecovery(const QString& journalName) const
{
    if (m_options.recoveryObserver)
        m_options.recoveryObserver(journalName);
}

void ImageStore::recoverStagedIngests(ScreenshotRepository& repository)
{
    const QString staging = stagingPath();
    if (!QFileInfo(staging).isDir())
        return;
    std::error_code error;
    std::filesystem::directory_iterator entries(QFile::encodeName(staging).toStdString(), error);
    if (error)
        throw SystemError(error.value(), QStringLiteral("list"), staging);

    QStringList journals;
    QStringList payloads;
    for (const auto& entry : entries) {
        const QString name = QFile::decodeName(QByteArray::fromStdString(entry.path().filename().string()));
        if (name.endsWith(QLatin1String(".image")) && !Uuid::parse(name.chopped(6)).isNull())
            payloads.append(name);
        if (!name.endsWith(QLatin1String(".json")))
            continue;
        if (std::any_of(kOtherJournalSuffixes.begin(), kOtherJournalSuffixes.end(),
                        [&](const QString& suffix) { return name.endsWith(suffix); }))
            continue;
        journals.append(name);
    }

    // A payload whose journal a crash lost was never saved; it is kept aside rather than deleted. The
    // pixels of an image edit have a journal of their own.
    for (const QString& name : std::as_const(payloads)) {
        if (!journals.contains(name.chopped(6) + QStringLiteral(".json")) &&
            !ImageStoreFiles::existsWithoutFollowing(staging + QLatin1Char('/') + name.chopped(6) +
                                                     QStringLiteral(".edit.json")))
            quarantine({name}, QStringLiteral("its journal was lost before the capture was saved."));
    }

    for (const QString& name : journals) {
        const QString journalPath = staging + QLatin1Char('/') + name;
        const QString stem = name.chopped(5);
        const QString imageName = stem + QStringLiteral(".image");
        const RecoveryMark mark(staging, {name, imageName});
        if (mark.heldBack())
            continue;
        reachedRecovery(name);
        std::optional<IngestManifest> manifest;
        try {
            manifest = IngestManifest::fromJsonText(ImageStoreFiles::readJournal(journalPath));
        } catch (const SystemError& readError) {
            quarantine({name, imageName}, readError.message());
            continue;
        }
        if (!manifest) {
            quarantine({name, imageName}, QStringLiteral("the journal could not be read."));
            continue;
        }

        const bool deleted = repository.database().read([&](SqliteConnection& c) {
            return LibraryMaintenance::isDeletedRecord(c, manifest->id, QStringLiteral("screenshot"));
        });
        const QString stagedImage = staging + QLatin1Char('/') + manifest->id + QStringLiteral(".image");
        if (deleted) {
            if (const int error = FileSystem::removeFile(journalPath); error != 0 && error != ENOENT)
                throw SystemError(error, QStringLiteral("delete"), journalPath);
            FileSystem::removeFile(stagedImage);
            continue;
        }
        if (!journalPathIsSafe(*manifest, m_root) || stem != manifest->id) {
            quarantine({name, imageName}, ImageStoreError(ImageStoreError::Code::invalidImage).message());
            continue;
        }

        const QString destination = m_root + QLatin1Char('/') + manifest->relativePath;
        if (ImageStoreFiles::existsWithoutFollowing(destination) ||
            ImageStoreFiles::existsWithoutFollowing(stagedImage)) {
            try {
                promoteStagedIngest(*manifest);
            } catch (const ImageStoreError& mismatch) {
                quarantine({name, imageName}, mismatch.message());
                continue;
            } catch (const LibraryPathError&) {
                quarantine({name, imageName},
                           ImageStoreError(ImageStoreError::Code::fileOutsideLibrary).message());
                continue;
            } catch (const SystemError& unreadable) {
                quarantine({name, imageName}, unreadable.message());
                continue;
            }
            repository.database().write(
                [&](SqliteConnection& c) { ScreenshotRepository::insertIngestedImage(c, *manifest); });
        }
        if (const int error = FileSystem::removeFile(journalPath); error != 0 && error != ENOENT)
            throw SystemError(error, QStringLiteral("delete"), journalPath);
        AtomicFile::syncDirectory(staging);
    }
}

void ImageStore::adoptOrphanedOriginals(ScreenshotRepository& repository)
{
    const QString originals = m_root + QStringLiteral("/Originals");
    if (!ImageStoreFiles::existsWithoutFollowing(originals))
        return;

    // Folders first listed, then descended; hidden entries and links are never followed.
    QStringList folders{originals};
    while (!folders.isEmpty()) {
        const QString folder = folders.takeFirst();
        std::error_code listError;
        std::filesystem::directory_iterator entries(QFile::encodeName(folder).toStdString(), listError);
        if (listError) {
            m_recoveryWarnings.append(
                QStringLiteral("Skipped the folder “%1”: it could not be listed.").arg(folder));
            continue;
        }
        for (const std::filesystem::directory_entry& entry : entries) {
            const QString name = fromNative(entry.path().filename());
            if (name.startsWith(QLatin1Char('.')))
                continue;
            const QString path = fromNative(entry.path());
            std::error_code typeError;
            if (entry.is_directory(typeError) && !entry.is_symlink(typeError)) {
                folders.append(path);
                continue;
            }
            adoptIfOrphaned(repository, path, name);
        }
    }
}

void ImageStore::adoptIfOrphaned(ScreenshotRepository& repository, const QString& path, const QString& name)
{
    const QUuid uuid = Uuid::parse(QFileInfo(name).completeBaseName());
    if (uuid.isNull())
        return;
    const QString id = Uuid::text(uuid);
    const bool known = repository.database().read([&](SqliteConnection& c) {
        return ScreenshotRepository::screenshotExists(c, id) ||
               LibraryMaintenance::isDeletedRecord(c, id, QStringLiteral("screenshot"));
    });
    if (known)
        return;

    const FileSystem::StatusResult found = FileSystem::status(path, FileSystem::Links::noFollow);
    if (found.error != 0) {
        m_recoveryWarnings.append(
            QStringLiteral("Skipped “%1”: its properties could not be read.").arg(path));
        return;
    }
    if (found.status.kind != FileSystem::FileKind::regular)
        return;
    QByteArray bytes;
    QImage image;
    try {
        // The size and the header are checked before a stray file of any size is read whole.
        bytes = ImageFile::read(path);
        image = ImageCodec::decode(bytes);
    } catch (const SystemError& readError) {
        m_recoveryWarnings.append(QStringLiteral("Skipped “%1”: %2").arg(path, readError.message()));
        return;
    } catch (const ImageCodecError&) {
        return;
    }
    IngestManifest manifest;
    manifest.id = id;
    manifest.revisionID = Uuid::newText();
    manifest.relativePath = path.mid(m_root.size() + 1);
    manifest.sha256 = sha256Hex(bytes);
    manifest.width = image.width();
    manifest.height = image.height();
    manifest.createdAt =
        creationDate(path).value_or(m_options.clock ? m_options.clock->now() : Clock::system().now());
    repository.database().write(
        [&](SqliteConnection& c) { ScreenshotRepository::insertIngestedImage(c, manifest); });
}

} // namespace tessary
