#include "core/import/FolderImportCoordinator.h"

#include "core/common/CaptureSizeLimit.h"
#include "core/common/Clock.h"
#include "core/common/FileReader.h"
#include "core/common/UserMessage.h"
#include "core/image/ImageCodec.h"
#include "core/import/ScreenshotMarkProbe.h"
#include "core/library/database/ScreenshotRepository.h"
#include "core/library/store/ImageIngest.h"
#include "core/library/store/ImageStore.h"
#include "core/library/store/ImageStoreError.h"
#include "platform/common/Error.h"
#include "platform/posix/FileSystem.h"
#include "platform/sqlite/SqliteConnectionPool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <algorithm>
#include <cerrno>
#include <memory>

namespace tessary {

namespace {

const QStringList kImageExtensions = {QStringLiteral("png"),  QStringLiteral("jpg"),  QStringLiteral("jpeg"),
                                      QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("tiff"),
                                      QStringLiteral("tif")};

// The path with every symbolic link resolved; a path that does not exist yet only made absolute and clean.
QString resolvedPath(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

bool overlaps(const QString& folder, const QString& root)
{
    const QString separator = QStringLiteral("/");
    return folder == root || folder.startsWith(root.endsWith(separator) ? root : root + separator) ||
           root.startsWith(folder.endsWith(separator) ? folder : folder + separator);
}

} // namespace

const QString FolderImportCoordinator::kNotRemovedWarning = QStringLiteral(
    "A screenshot is saved in the library, but its copy in the Screenshots folder could not be "
    "removed: ");
const QString FolderImportCoordinator::kNotVerifiedWarning = QStringLiteral(
    "A screenshot was kept in the Screenshots folder because its saved copy could not be verified.");
const QString FolderImportCoordinator::kUnreadableNamesWarning =
    QStringLiteral("These files were not imported because their names are not valid UTF-8. Rename them to "
                   "import them: ");

FolderImportCoordinator::FolderImportCoordinator(ImageStore& store, FolderImportMode mode, double stability,
                                                 Clock& clock)
    : m_store(store)
    , m_stability(stability)
    , m_mode(mode)
    , m_clock(clock)
{}

void FolderImportCoordinator::begin(const QString& folder)
{
    std::lock_guard lock(m_mutex);
    m_startedAt = m_clock.now();
    if (overlaps(resolvedPath(folder), resolvedPath(m_store.root())))
        throw ImageStoreError(ImageStoreError::Code::overlappingFolders);

    m_folder = folder;
    m_observations.clear();
    m_imported.clear();
    m_folderIdentity = FileVersion::read(folder).identity;
    if (m_mode == FolderImportMode::macOSScreenshots)
        m_folderIdentity += QStringLiteral("|macOSScreenshots");

    QHash<QString, QString> baseline;
    for (const QString& file : candidateFilesLocked()) {
        try {
            const FileVersion version = FileVersion::read(file);
            baseline.insert(version.identity, version.versionText());
        } catch (const SystemError& error) {
            // Gone between the listing and the read: there is nothing left to record.
            if (error.errorNumber() != ENOENT)
                throw;
        }
    }

    ScreenshotRepository& repository = m_store.prepare();
    m_imported = repository.database().write([&](SqliteConnection& connection) {
        return ScreenshotRepository::importFolderBaseline(connection, m_folderIdentity, baseline);
    });
}

std::optional<QString> FolderImportCoordinator::cleanupWarning() const
{
    std::lock_guard lock(m_mutex);
    return m_cleanupWarning;
}

std::optional<QString> FolderImportCoordinator::unreadableNamesWarning() const
{
    std::lock_guard lock(m_mutex);
    return m_unreadableNamesWarning;
}

bool FolderImportCoordinator::folderIsGone() const
{
    std::lock_guard lock(m_mutex);
    return m_folder && !QFileInfo(*m_folder).isDir();
}

QStringList FolderImportCoordinator::candidateFiles() const
{
    std::lock_guard lock(m_mutex);
    return candidateFilesLocked();
}

QStringList FolderImportCoordinator::candidateFilesLocked(QStringList* unreadable) const
{
    if (!m_folder)
        return {};
    const QString& folder = *m_folder;
    QStringList files;
    for (const QString& name : FileSystem::entryNames(folder)) {
        if (name.startsWith(QLatin1Char('.')))
            continue;
        if (!kImageExtensions.contains(QFileInfo(name).suffix().toLower()))
            continue;
        const QString path = folder + QLatin1Char('/') + name;
        // Symbolic links, folders and anything unreadable are never candidates.
        const FileSystem::StatusResult found = FileSystem::status(path, FileSystem::Links::noFollow);
        // Invalid UTF-8 decodes with replacement characters, so such a name cannot be reached again.
        if (found.error == ENOENT && name.contains(QChar::ReplacementCharacter)) {
            if (unreadable != nullptr)
                unreadable->append(name);
            continue;
        }
        if (found.error != 0 || found.status.kind != FileSystem::FileKind::regular)
            continue;
        files << path;
    }
    return files;
}

bool FolderImportCoordinator::hasScreenCaptureAttribute(const QString& file)
{
    return ScreenshotMarkProbe::hasScreenshotMark(file);
}

QByteArray FolderImportCoordinator::readImageFile(const QString& path)
{
    try {
        return FileReader::readAll(path, maximumCaptureBytes);
    } catch (const SystemError& error) {
        // Larger than any image the library takes: refused like an image that does not decode.
        if (error.errorNumber() == EFBIG)
            throw ImageStoreError(ImageStoreError::Code::invalidImage);
        throw;
    }
}

ImportSourceVersion FolderImportCoordinator::sourceFor(const FileVersion& version) const
{
    return ImportSourceVersion{m_folderIdentity, version.identity, version.versionText()};
}

std::vector<FolderImportResult> FolderImportCoordinator::scan(Timestamp now, std::stop_token stop)
{
    std::unique_lock lock(m_mutex);
    m_cleanupWarning.reset();
    const bool screenshots = m_mode == FolderImportMode::macOSScreenshots;

    struct Candidate {
        QString path;
        FileVersion version;
    };
    std::vector<Candidate> candidates;
    QStringList unreadable;
    const QStringList files = candidateFilesLocked(&unreadable);
    m_unreadableNamesWarning.reset();
    if (!unreadable.isEmpty()) {
        unreadable.sort();
        m_unreadableNamesWarning = kUnreadableNamesWarning + QStringLiteral("“") +
                                   unreadable.join(QStringLiteral("”, “")) + QStringLiteral("”");
    }
    for (const QString& file : files) {
        try {
            candidates.push_back({file, FileVersion::read(file)});
        } catch (const SystemError&) {
            // Unreadable for now; a later pass sees it again.
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.version.created != b.version.created)
            return a.version.created < b.version.created;
        return a.path < b.path;
    });

    std::vector<FolderImportResult> results;
    for (const Candidate& candidate : candidates) {
        if (stop.stop_requested())
            throw CancelledError();
        const FileVersion& version = candidate.version;
        if (version.size == 0 || m_inFlight.contains(version.identity))
            continue;
        const ImportSourceVersion source = sourceFor(version);
        const auto known = m_imported.constFind(version.identity);
        if (known != m_imported.cend() && *known == source.version) {
            if (screenshots)
                cleanUpLocked(candidate.path, version, source, stop);
            continue;
        }
        if (screenshots && !hasScreenCaptureAttribute(candidate.path))
            continue;

        const auto observed = m_observations.constFind(version.identity);
        if (observed == m_observations.cend() || !(observed->version == version)) {
            m_observations.insert(version.identity, Observation{version, now});
            continue;
        }
        if (now.unixSeconds - observed->since.unixSeconds < m_stability)
            continue;

        QByteArray data;
        try {
            data = readImageFile(candidate.path);
            if (!(FileVersion::read(candidate.path) == version))
                continue;
            ImageCodec::decode(data);
        } catch (const Error&) {
            // Unreadable, changed while read or not a complete image: tried again at later passes.
            continue;
        }
        if (stop.stop_requested())
            throw CancelledError();

        m_inFlight.insert(version.identity);
        std::optional<StoredImage> image;
        lock.unlock();
        try {
            image = m_store.ingestImage(ImageIngest{.data = data,
                                                    .fileExtension = QFileInfo(candidate.path).suffix(),
                                                    .capturedAt = m_clock.now(),
                                                    .source = source});
        } catch (...) {
            lock.lock();
            m_inFlight.remove(version.identity);
            if (!results.empty())
                return results;
            throw;
        }
        lock.lock();
        m_imported.insert(version.identity, source.version);
        m_observations.remove(version.identity);
        m_inFlight.remove(version.identity);
        FolderImportResult result{.image = *image};
        if (screenshots && version.created >= m_startedAt)
            result.newScreenshotData = data;
        results.push_back(std::move(result));
        if (screenshots)
            cleanUpLocked(candidate.path, version, source, stop);
    }
    // A pass may add thousands of captures and their recognition jobs; the planner is told at once.
    if (!results.empty()) {
        lock.unlock();
        try {
            m_store.prepare().updateStatistics();
        } catch (const Error&) {
            // Only the plans suffer; the import stands.
        }
    }
    return results;
}

void FolderImportCoordinator::cleanUpDesktopCopy(const QString& file, const FileVersion& importedVersion,
                                                 const ImportSourceVersion& source, std::stop_token stop)
{
    std::lock_guard lock(m_mutex);
    cleanUpLocked(file, importedVersion, source, stop);
}

void FolderImportCoordinator::cleanUpLocked(const QString& file, const FileVersion& importedVersion,
                                            const ImportSourceVersion& source, const std::stop_token& stop)
{
    std::optional<QString> libraryCopy;
    try {
        libraryCopy = m_store.importedOriginalURL(source);
    } catch (const CancelledError&) {
        return;
    } catch (...) {
        m_cleanupWarning = kNotRemovedWarning + currentUserMessage();
        return;
    }
    if (!libraryCopy || stop.stop_requested() || !hasScreenCaptureAttribute(file))
        return;

    const auto stillImported = [&] {
        try {
            return FileVersion::read(file) == importedVersion;
        } catch (const Error&) {
            return false;
        }
    };
    // Changed since its import: a new version that later passes consider, left alone here.
    if (!stillImported())
        return;

    QByteArray saved;
    QByteArray original;
    try {
        saved = readImageFile(*libraryCopy);
        original = readImageFile(file);
    } catch (...) {
        m_cleanupWarning = kNotRemovedWarning + currentUserMessage();
        return;
    }
    if (saved != original || !stillImported()) {
        m_cleanupWarning = kNotVerifiedWarning;
        return;
    }
    if (stop.stop_requested())
        return;
    if (const int error = FileSystem::removeFile(file); error != 0)
        m_cleanupWarning = kNotRemovedWarning + SystemError(error).message();
}

} // namespace tessary
