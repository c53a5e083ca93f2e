#include "core/library/store/ImageStore.h"

#include "core/bridge/ChromeBridge.h"
#include "core/bridge/WebpageCaptureRequest.h"
#include "core/capture/CaptureSource.h"
#include "core/common/AtomicFile.h"
#include "core/common/Clock.h"
#include "core/common/Uuid.h"
#include "core/image/FileDigest.h"
#include "core/image/ImageCodec.h"
#include "core/library/StoredImage.h"
#include "core/library/backup/BackupError.h"
#include "core/library/backup/LibraryBackup.h"
#include "core/library/database/ScreenshotRepository.h"
#include "core/library/ocr/OCRJob.h"
#include "core/library/search/LibrarySearch.h"
#include "core/library/search/LibrarySearchResult.h"
#include "core/library/search/SearchCancellation.h"
#include "core/library/store/ImageStoreError.h"
#include "core/library/store/ImportSourceVersion.h"
#include "core/library/store/IngestManifest.h"
#include "platform/common/Error.h"
#include "platform/sqlite/SqliteConnectionPool.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary {
namespace {

const QStringList kKeptExtensions{"png", "jpg", "jpeg", "heic", "heif", "tiff", "tif"};
const QStringList kOtherJournalSuffixes{".edit.json", ".recording.json", ".video-edit.json"};

QByteArray readWholeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SystemError(file.error() == QFileDevice::OpenError ? ENOENT : EIO, QStringLiteral("read"),
                          path);
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw SystemError(EIO, QStringLiteral("read"), path);
    return bytes;
}

bool existsWithoutFollowing(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Checks bytes against what the journal promised. Throws invalidImage on any difference.
void verifyAgainstManifest(const QByteArray& bytes, const IngestManifest& manifest)
{
    const QImage image = ImageCodec::decode(bytes);
    if (sha256Hex(bytes) != manifest.sha256 || image.width() != manifest.width ||
        image.height() != manifest.height)
        throw ImageStoreError(ImageStoreError::Code::invalidImage);
}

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
    struct statx info {};
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &info) ==
            0 &&
        (info.stx_mask & STATX_BTIME))
        return Timestamp::fromUnixSeconds(double(info.stx_btime.tv_sec) + info.stx_btime.tv_nsec / 1e9);
    return std::nullopt;
}

QString fromNative(const std::filesystem::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

} // namespace

ImageStore::ImageStore(QString root)
    : ImageStore(std::move(root), Options{})
{}

ImageStore::ImageStore(QString root, Options options)
    : m_root(QDir::cleanPath(std::move(root)))
    , m_options(std::move(options))
{
    m_databasePath = m_options.databasePath.value_or(m_root + QStringLiteral("/library.sqlite"));
    if (!m_options.volumeCapacity)
        m_options.volumeCapacity = &LibraryMaintenance::availableCapacity;
}

ImageStore::~ImageStore() = default;

QString ImageStore::stagingPath() const
{
    return m_root + QStringLiteral("/Staging");
}

ScreenshotRepository& ImageStore::prepare()
{
    std::lock_guard lock(m_mutex);
    return prepareLocked();
}

ScreenshotRepository& ImageStore::prepareLocked()
{
    if (!m_repository)
        m_repository = std::make_unique<ScreenshotRepository>(m_databasePath);
    if (m_prepared)
        return *m_repository;

    m_recoveryWarnings.clear();
    ScreenshotRepository& repository = *m_repository;
    recoverStagedIngests(repository);
    recoverStagedImageEdits(repository);
    recoverStagedRecordings(repository);
    recoverStagedVideoEdits(repository);
    const bool adopted = repository.database().read(
        [](SqliteConnection& c) { return LibraryMaintenance::isLegacyAdopted(c); });
    if (!adopted) {
        adoptOrphanedOriginals(repository);
        repository.database().write([](SqliteConnection& c) { LibraryMaintenance::markLegacyAdopted(c); });
    }
    LibraryMaintenance::processPendingFileDeletions(m_root, repository, LibraryMaintenance::UnsafePath::drop,
                                                    &m_recoveryWarnings);
    m_prepared = true;
    return repository;
}

StoredImage ImageStore::ingestImage(const QByteArray& data, const QString& fileExtension,
                                    Timestamp capturedAt, const std::optional<ImportSourceVersion>& source,
                                    const std::optional<QString>& title,
                                    const std::optional<QString>& sourceURL,
                                    const std::optional<CaptureSource>& captureSource)
{
    const QImage image = ImageCodec::decode(data);

    std::lock_guard lock(m_mutex);
    ScreenshotRepository& repository = prepareLocked();
    if (source) {
        if (std::optional<StoredImage> existing = repository.importedImage(*source, m_root))
            return *existing;
    }

    IngestManifest manifest;
    manifest.id = Uuid::newText();
    const QDate day = capturedAt.toDateTime().toLocalTime().date();
    const QString extension = fileExtension.toLower();
    manifest.relativePath =
        QStringLiteral("Originals/%1/%2/%3.%4")
            .arg(day.year(), 4, 10, QLatin1Char('0'))
            .arg(day.month(), 2, 10, QLatin1Char('0'))
            .arg(manifest.id, kKeptExtensions.contains(extension) ? extension : QStringLiteral("png"));
    manifest.revisionID = Uuid::newText();
    manifest.sha256 = sha256Hex(data);
    manifest.width = image.width();
    manifest.height = image.height();
    manifest.createdAt = capturedAt;
    manifest.source = source;
    manifest.title = title;
    manifest.sourceURL = sourceURL;
    manifest.captureSource = captureSource;

    LibraryMaintenance::ensureFreeSpace(m_root, 2 * qint64(data.size()) + 4'000'000,
                                        m_options.volumeCapacity);
    AtomicFile::createDirectories(stagingPath());
    const QString journal = stagingPath() + QLatin1Char('/') + manifest.id + QStringLiteral(".json");
    AtomicFile::write(journal, manifest.toJsonText());
    reachedPhase(IngestPhase::journalWritten);

    try {
        AtomicFile::write(stagingPath() + QLatin1Char('/') + manifest.id + QStringLiteral(".image"), data);
        reachedPhase(IngestPhase::pixelsStaged);
        // The staged bytes are the very bytes digested and decoded above: move them without a second decode.
        const QString destination = m_root + QLatin1Char('/') + manifest.relativePath;
        AtomicFile::createDirectories(QFileInfo(destination).absolutePath());
        AtomicFile::rename(stagingPath() + QLatin1Char('/') + manifest.id + QStringLiteral(".image"),
                           destination);
        reachedPhase(IngestPhase::pixelsPromoted);
        repository.database().write(
            [&](SqliteConnection& c) { ScreenshotRepository::insertIngestedImage(c, manifest); });
        reachedPhase(IngestPhase::metadataCommitted);
        // The move must be on disk before the journal that can redo it goes; until then a lost move
        // leaves the staged bytes in place for recovery.
        AtomicFile::syncDirectory(QFileInfo(destination).absolutePath());
    } catch (...) {
        m_prepared = false;
        throw;
    }
    // Removing the journal is only tidying: a journal that reappears after a power cut is recovered
    // harmlessly, so its folder is not flushed here.
    ::unlink(QFile::encodeName(journal).constData());

    StoredImage item(manifest.id, m_root + QLatin1Char('/') + manifest.relativePath, manifest.width,
                     manifest.height, capturedAt, manifest.revisionID,
                     title ? *title : ScreenshotRepository::defaultTitle(capturedAt), false, QString(),
                     QStringLiteral("queued"), std::nullopt);
    item.sourceURL = sourceURL;
    item.captureSource = captureSource;
    return item;
}

StoredImage ImageStore::saveImage(const QByteArray& data, const QString& fileExtension, Timestamp capturedAt,
                                  const std::optional<CaptureSource>& captureSource)
{
    return ingestImage(data, fileExtension, capturedAt, std::nullopt, std::nullopt, std::nullopt,
                       captureSource);
}

StoredImage ImageStore::saveWebpageCapture(const QByteArray& png, const WebpageCaptureRequest& request)
{
    request.validate();
    ChromeBridge::validatePNG(png);
    return ingestImage(
        png, QStringLiteral("png"), request.createdAt,
        ImportSourceVersion{QStringLiteral("chrome-webpages"), request.id.toUpper(), QStringLiteral("1")},
        request.title, request.url, CaptureSource::chromeWebpage());
}

std::optional<QString> ImageStore::importedOriginalURL(const ImportSourceVersion& source)
{
    std::lock_guard lock(m_mutex);
    ScreenshotRepository& repository = prepareLocked();
    const std::optional<QString> path = repository.database().read(
        [&](SqliteConnection& c) { return ScreenshotRepository::importedOriginalPath(c, source); });
    if (!path)
        return std::nullopt;
    return LibraryBackup::resolveRelativePath(*path, m_root);
}

void ImageStore::reconcileOriginals()
{
    std::lock_guard lock(m_mutex);
    adoptOrphanedOriginals(prepareLocked());
}

std::vector<StoredImage> ImageStore::loadAll()
{
    std::lock_guard lock(m_mutex);
    return prepareLocked().fetchAllImages(m_root);
}

std::optional<StoredImage> ImageStore::loadImage(const QString& id)
{
    std::lock_guard lock(m_mutex);
    return prepareLocked().fetchImage(id, m_root);
}

void ImageStore::updateMetadata(const QString& id, const QString& title, bool favorite,
                                const std::optional<QStringList>& tags,
                                const std::optional<QString>& category, const std::optional<QString>& notes)
{
    std::lock_guard lock(m_mutex);
    prepareLocked().updateMetadata(id, title, favorite, tags, category, notes);
}

void ImageStore::setTrashed(const QString& id, bool trashed)
{
    std::lock_guard lock(m_mutex);
    const Timestamp now = clock().now();
    prepareLocked().database().write(
        [&](SqliteConnection& c) { ScreenshotRepository::setScreenshotTrashed(c, id, trashed, now); });
}

bool ImageStore::recordOCRResult(const QString& id, const QString& revisionID, const QString& text,
                                 const std::optional<QString>& error)
{
    std::lock_guard lock(m_mutex);
    return prepareLocked().database().write([&](SqliteConnection& c) {
        return ScreenshotRepository::writeOCRResult(c, text, error, id, revisionID);
    });
}

void ImageStore::rebuildSearchIndex()
{
    std::lock_guard lock(m_mutex);
    prepareLocked().rebuildSearchIndex();
}

std::optional<OCRJob> ImageStore::leaseNextOCRJob(Timestamp now)
{
    std::lock_guard lock(m_mutex);
    return prepareLocked().database().write(
        [&](SqliteConnection& c) { return ScreenshotRepository::leaseOCRJob(c, now, m_root); });
}

void ImageStore::renewOCRLease(const OCRJob& job, Timestamp now)
{
    std::lock_guard lock(m_mutex);
    prepareLocked().database().write(
        [&](SqliteConnection& c) { ScreenshotRepository::renewOCRLease(c, job, now); });
}

void ImageStore::completeOCRJob(const OCRJob& job, const QString& text, Timestamp now)
{
    std::lock_guard lock(m_mutex);
    prepareLocked().database().write([&](SqliteConnection& c) {
        ScreenshotRepository::finishOCRJob(c, job, now, false, text, std::nullopt);
    });
}

void ImageStore::failOCRJob(const OCRJob& job, const QString& error, Timestamp now)
{
    std::lock_guard lock(m_mutex);
    prepareLocked().database().write([&](SqliteConnection& c) {
        ScreenshotRepository::finishOCRJob(c, job, now, false, std::nullopt, error);
    });
}

void ImageStore::releaseOCRJob(const OCRJob& job, Timestamp now)
{
    std::lock_guard lock(m_mutex);
    prepareLocked().database().write([&](SqliteConnection& c) {
        ScreenshotRepository::finishOCRJob(c, job, now, true, std::nullopt, std::nullopt);
    });
}

void ImageStore::retryOCR(const QString& id)
{
    std::lock_guard lock(m_mutex);
    prepareLocked().database().write([&](SqliteConnection& c) { ScreenshotRepository::retryOCRJob(c, id); });
}

OCRQueueStatus ImageStore::ocrQueueStatus()
{
    std::lock_guard lock(m_mutex);
    return prepareLocked().database().read(
        [](SqliteConnection& c) { return ScreenshotRepository::ocrJobCounts(c); });
}

QList<LibrarySearchResult> ImageStore::search(const LibrarySearchRequest& request, std::stop_token stop)
{
    ScreenshotRepository* repository = nullptr;
    {
        std::lock_guard lock(m_mutex);
        repository = &prepareLocked();
    }
    SearchCancellation cancellation;
    std::stop_callback onStop(stop, [&cancellation] { cancellation.cancel(); });
    cancellation.check();
    return repository->database().read(
        [&](SqliteConnection& c) { return runLibrarySearch(request, c, &cancellation); });
}

Clock& ImageStore::clock() const
{
    return m_options.clock ? *m_options.clock : Clock::system();
}

QStringList ImageStore::recoveryWarnings() const
{
    std::lock_guard lock(m_mutex);
    return m_recoveryWarnings;
}

QStringList ImageStore::recordingRecoveryWarnings() const
{
    std::lock_guard lock(m_mutex);
    return m_recordingRecoveryWarnings;
}

bool ImageStore::isPrepared() const
{
    std::lock_guard lock(m_mutex);
    return m_prepared;
}

void ImageStore::reachedPhase(IngestPhase phase) const
{
    if (m_options.ingestPhaseObserver)
        m_options.ingestPhaseObserver(phase);
}

void ImageStore::promoteStagedIngest(const IngestManifest& manifest)
{
    const QString destination = LibraryBackup::resolveRelativePath(manifest.relativePath, m_root);
    const QString staged = stagingPath() + QLatin1Char('/') + manifest.id + QStringLiteral(".image");
    const bool inPlace = existsWithoutFollowing(destination);
    verifyAgainstManifest(readWholeFile(inPlace ? destination : staged), manifest);
    if (!inPlace) {
        AtomicFile::createDirectories(QFileInfo(destination).absolutePath());
        AtomicFile::move(staged, destination);
    }
}

void ImageStore::quarantine(const QStringList& fileNames, const QString& reason)
{
    const QString folder = stagingPath() + QLatin1Char('/') + QLatin1String(kQuarantineFolder);
    AtomicFile::createDirectories(folder);
    for (const QString& name : fileNames) {
        const QString from = stagingPath() + QLatin1Char('/') + name;
        if (!existsWithoutFollowing(from))
            continue;
        QString to = folder + QLatin1Char('/') + name;
        for (int n = 2; existsWithoutFollowing(to); ++n)
            to = folder + QLatin1Char('/') + name + QStringLiteral(".%1").arg(n);
        AtomicFile::move(from, to);
    }
    m_recoveryWarnings.append(QStringLiteral("Set aside “%1” in Staging/%2: %3")
                                  .arg(fileNames.first(), QLatin1String(kQuarantineFolder), reason));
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
    for (const auto& entry : entries) {
        const QString name = QFile::decodeName(QByteArray::fromStdString(entry.path().filename().string()));
        if (!name.endsWith(QLatin1String(".json")))
            continue;
        if (std::any_of(kOtherJournalSuffixes.begin(), kOtherJournalSuffixes.end(),
                        [&](const QString& suffix) { return name.endsWith(suffix); }))
            continue;
        journals.append(name);
    }

    for (const QString& name : journals) {
        const QString journalPath = staging + QLatin1Char('/') + name;
        const QString stem = name.chopped(5);
        const QString imageName = stem + QStringLiteral(".image");
        std::optional<IngestManifest> manifest;
        try {
            manifest = IngestManifest::fromJsonText(readWholeFile(journalPath));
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
            if (::unlink(QFile::encodeName(journalPath).constData()) != 0 && errno != ENOENT)
                throw SystemError(errno, QStringLiteral("delete"), journalPath);
            ::unlink(QFile::encodeName(stagedImage).constData());
            continue;
        }
        if (!journalPathIsSafe(*manifest, m_root) || stem != manifest->id) {
            quarantine({name, imageName}, ImageStoreError(ImageStoreError::Code::invalidImage).message());
            continue;
        }

        const QString destination = m_root + QLatin1Char('/') + manifest->relativePath;
        if (existsWithoutFollowing(destination) || existsWithoutFollowing(stagedImage)) {
            try {
                promoteStagedIngest(*manifest);
            } catch (const ImageStoreError& mismatch) {
                quarantine({name, imageName}, mismatch.message());
                continue;
            } catch (const BackupError& unsafe) {
                quarantine({name, imageName}, unsafe.message());
                continue;
            }
            repository.database().write(
                [&](SqliteConnection& c) { ScreenshotRepository::insertIngestedImage(c, *manifest); });
        }
        if (::unlink(QFile::encodeName(journalPath).constData()) != 0 && errno != ENOENT)
            throw SystemError(errno, QStringLiteral("delete"), journalPath);
        AtomicFile::syncDirectory(staging);
    }
}

// Image edits, recordings and video edits have journals of their own; their recovery arrives with
// those features, in this place of the preparation.
void ImageStore::recoverStagedImageEdits(ScreenshotRepository&) {}
void ImageStore::recoverStagedRecordings(ScreenshotRepository&)
{
    m_recordingRecoveryWarnings.clear();
}
void ImageStore::recoverStagedVideoEdits(ScreenshotRepository&) {}

void ImageStore::adoptOrphanedOriginals(ScreenshotRepository& repository)
{
    const QString originals = m_root + QStringLiteral("/Originals");
    if (!existsWithoutFollowing(originals))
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

    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        m_recoveryWarnings.append(
            QStringLiteral("Skipped “%1”: its properties could not be read.").arg(path));
        return;
    }
    if (!S_ISREG(info.st_mode))
        return;
    QByteArray bytes;
    try {
        bytes = readWholeFile(path);
    } catch (const SystemError& readError) {
        m_recoveryWarnings.append(QStringLiteral("Skipped “%1”: %2").arg(path, readError.message()));
        return;
    }
    QImage image;
    try {
        image = ImageCodec::decode(bytes);
    } catch (const ImageStoreError&) {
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
