/*
 * Takes new images into the library as originals. Every way in ends in ingestChecked, which
 * journals the image, stages its bytes, moves them under Originals and commits the row, all under
 * m_mutex. The ways in differ in how the size is established: ingestImage decodes the bytes, while
 * the CapturedImage overload compares the PNG's structure with the pixels it came from.
 * promoteStagedIngest repeats the move from a journal, this time checking the bytes in full.
 */
#include "core/library/store/ImageStore.h"

#include "core/bridge/ChromeBridge.h"
#include "core/bridge/WebpageCaptureRequest.h"
#include "core/capture/CaptureSource.h"
#include "core/common/AtomicFile.h"
#include "core/common/Uuid.h"
#include "core/image/FileDigest.h"
#include "core/image/ImageCodec.h"
#include "core/image/ImageFile.h"
#include "core/image/ImageHeader.h"
#include "core/image/PngStructure.h"
#include "core/library/ImportSourceVersion.h"
#include "core/library/IngestManifest.h"
#include "core/library/LibraryPath.h"
#include "core/library/LibraryPathError.h"
#include "core/library/StoredImage.h"
#include "core/library/database/ScreenshotRepository.h"
#include "core/library/store/CapturedImage.h"
#include "core/library/store/ImageIngest.h"
#include "core/library/store/ImageStoreError.h"
#include "core/storage/StagedPromotion.h"
#include "platform/posix/FileSystem.h"
#include "platform/sqlite/SqliteConnectionPool.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>

namespace tessary {
namespace {

// Entries must be lower case, as the extension is lowered before the lookup. "JPG" is kept as jpg,
// while an unlisted "bmp" gives a file name ending in png; the bytes are stored unchanged either
// way.
const QStringList kKeptExtensions{"png", "jpg", "jpeg", "heic", "heif", "tiff", "tif"};

// Checks bytes against what the journal promised. Throws invalidImage on any difference.
void verifyAgainstManifest(const QByteArray& bytes, const IngestManifest& manifest)
{
    const QImage image = throughStore([&] { return ImageCodec::decode(bytes); });
    // The digest settles the bytes; the size is compared as well because the journal's width and
    // height are what goes into the database.
    if (sha256Hex(bytes) != manifest.sha256 || image.width() != manifest.width ||
        image.height() != manifest.height)
        throw ImageStoreError(ImageStoreError::Code::invalidImage);
}

} // namespace

// The decode runs before ingestChecked takes the lock, so a large image does not hold up other
// operations. Only its size is used further.
StoredImage ImageStore::ingestImage(const ImageIngest& ingest)
{
    return ingestChecked(ingest, throughStore([&] { return ImageCodec::decode(ingest.data); }).size());
}

// The caller must have checked the bytes already, and size must be their true size: it is recorded
// here without another look at the data.
StoredImage ImageStore::ingestChecked(const ImageIngest& ingest, QSize size)
{
    std::lock_guard lock(m_mutex);
    ScreenshotRepository& repository = prepareLocked();
    // An image imported before from the same source is returned as it stands, and nothing is
    // written. The lookup and the insert share one hold of the lock, so two imports of one source
    // cannot both miss it.
    if (ingest.source) {
        if (std::optional<StoredImage> existing = repository.importedImage(*ingest.source, m_root))
            return *existing;
    }

    IngestManifest manifest;
    manifest.id = Uuid::newText();
    // The folder follows the local day: 23:30 UTC on 31 March is 1 April at UTC+2 and goes to
    // month folder 04. Recovery takes the path from the manifest and never works it out again, so
    // a later change of time zone does no harm.
    const QDate day = ingest.capturedAt.toDateTime().toLocalTime().date();
    const QString extension = ingest.fileExtension.toLower();
    manifest.relativePath =
        QStringLiteral("Originals/%1/%2/%3.%4")
            .arg(day.year(), 4, 10, QLatin1Char('0'))
            .arg(day.month(), 2, 10, QLatin1Char('0'))
            .arg(manifest.id, kKeptExtensions.contains(extension) ? extension : QStringLiteral("png"));
    manifest.revisionID = Uuid::newText();
    manifest.sha256 = sha256Hex(ingest.data);
    manifest.width = size.width();
    manifest.height = size.height();
    manifest.createdAt = ingest.capturedAt;
    manifest.source = ingest.source;
    manifest.title = ingest.title;
    manifest.sourceURL = ingest.sourceURL;
    manifest.captureSource = ingest.captureSource;

    // Data of 5,000,000 bytes needs 14,000,000 free. The check comes before the journal, so a full
    // disk leaves nothing behind.
    LibraryMaintenance::ensureFreeSpace(m_root, 2 * qint64(ingest.data.size()) + 4'000'000,
                                        m_options.volumeCapacity);
    m_staging.create();
    const QString journalName = manifest.id + QStringLiteral(".json");
    const QString imageName = manifest.id + QStringLiteral(".image");
    // Journal and payload share one flush of Staging: until it, neither can have led to anything else,
    // and a payload that lost its journal in a crash is set aside by recovery.
    m_staging.write(journalName, manifest.toJsonText(), AtomicFile::FolderFlush::byCaller);
    reachedPhase(IngestPhase::journalWritten);

    try {
        m_staging.write(imageName, ingest.data, AtomicFile::FolderFlush::byCaller);
        // Has to come before the move: from then on the journal must be on disk to explain a file
        // under Originals that has no row yet.
        m_staging.sync();
        reachedPhase(IngestPhase::pixelsStaged);
        // The staged bytes are the very bytes digested and checked above: move them without a second decode.
        const QString destination = m_root + QLatin1Char('/') + manifest.relativePath;
        // The destination folder is not flushed here but after the commit, by syncDirectory; an
        // edit save flushes at the move itself.
        StagedPromotion::promote(m_staging.filePath(imageName), destination,
                                 AtomicFile::FolderFlush::byCaller);
        reachedPhase(IngestPhase::pixelsPromoted);
        repository.database().write(
            [&](SqliteConnection& c) { ScreenshotRepository::insertIngestedImage(c, manifest); });
        reachedPhase(IngestPhase::metadataCommitted);
        settleSearchText(repository);
        // The move must be on disk before the journal that can redo it goes; until then a lost move
        // leaves the staged bytes in place for recovery.
        AtomicFile::syncDirectory(QFileInfo(destination).absolutePath());
    } catch (...) {
        // Leaves the journal in place and marks the store unprepared, so the next preparation
        // finishes or sets aside this ingest. That holds after the commit too, so an exception
        // does not prove that the image was not stored.
        m_prepared = false;
        throw;
    }
    // Removing the journal is only tidying: a journal that reappears after a power cut is recovered
    // harmlessly, so its folder is not flushed here.
    FileSystem::removeFile(m_staging.filePath(journalName));

    // Built from the values just written instead of a read back, so the default title has to be
    // worked out here when the ingest brings none.
    return StoredImage{
        .id = manifest.id,
        .url = m_root + QLatin1Char('/') + manifest.relativePath,
        .width = manifest.width,
        .height = manifest.height,
        .createdAt = ingest.capturedAt,
        .revisionID = manifest.revisionID,
        .title = ingest.title ? *ingest.title : ScreenshotRepository::defaultTitle(ingest.capturedAt),
        .sourceURL = ingest.sourceURL,
        .captureSource = ingest.captureSource,
    };
}

// No source is given, so nothing is looked up: saving the same bytes twice makes two items.
StoredImage ImageStore::saveImage(const QByteArray& data, const QString& fileExtension, Timestamp capturedAt,
                                  const std::optional<CaptureSource>& captureSource)
{
    return ingestImage(ImageIngest{.data = data,
                                   .fileExtension = fileExtension,
                                   .capturedAt = capturedAt,
                                   .captureSource = captureSource});
}

StoredImage ImageStore::saveImage(const CapturedImage& capture, Timestamp capturedAt,
                                  const std::optional<CaptureSource>& captureSource)
{
    // The bytes were encoded from these pixels in this process: a whole PNG of their size is enough to
    // keep, and decoding it again would only repeat the encoder's work.
    const QSize size = capture.size;
    // With no decode on this path, these are the only checks before the size is recorded. Pixels
    // of 1920 x 1080 beside a PNG of 1920 x 1079 are refused.
    if (capture.pixels.isNull() || capture.pixels.size() != size ||
        !ImageHeader::sizeAllowed(quint64(size.width()), quint64(size.height())) ||
        PngStructure::intactSize(capture.png) != size)
        throw ImageStoreError(ImageStoreError::Code::invalidImage);
    return ingestChecked(ImageIngest{.data = capture.png,
                                     .fileExtension = QStringLiteral("png"),
                                     .capturedAt = capturedAt,
                                     .captureSource = captureSource},
                         size);
}

// The source is made of the request's ID and a fixed version, so a request sent again returns the
// item saved the first time, even if its PNG differs.
StoredImage ImageStore::saveWebpageCapture(const QByteArray& png, const WebpageCaptureRequest& request)
{
    request.validate();
    ChromeBridge::validatePNG(png);
    return ingestImage(ImageIngest{
        .data = png,
        .fileExtension = QStringLiteral("png"),
        .capturedAt = request.createdAt,
        .source =
            ImportSourceVersion{QStringLiteral("chrome-webpages"), request.id.toUpper(), QStringLiteral("1")},
        .title = request.title,
        .sourceURL = request.url,
        .captureSource = CaptureSource::chromeWebpage(),
    });
}

// The destination comes from a journal on disk, so it is resolved against the library root; a path
// leading outside raises LibraryPathError before any file is moved.
void ImageStore::promoteStagedIngest(const IngestManifest& manifest)
{
    StagedPromotion::finish(
        m_staging.filePath(manifest.id + QStringLiteral(".image")),
        LibraryPath::resolveRelativePath(manifest.relativePath, m_root), [&](const QString& file) {
            verifyAgainstManifest(throughStore([&] { return ImageFile::read(file); }), manifest);
        });
}

// Gives nullopt when nothing was imported from this source. A stored path leading outside the
// library is an error here, whereas originalImageURL answers nullopt for it.
std::optional<QString> ImageStore::importedOriginalURL(const ImportSourceVersion& source)
{
    std::lock_guard lock(m_mutex);
    ScreenshotRepository& repository = prepareLocked();
    const std::optional<QString> path = repository.database().read(
        [&](SqliteConnection& c) { return ScreenshotRepository::importedOriginalPath(c, source); });
    if (!path)
        return std::nullopt;
    try {
        return LibraryPath::resolveRelativePath(*path, m_root);
    } catch (const LibraryPathError&) {
        throw ImageStoreError(ImageStoreError::Code::fileOutsideLibrary);
    }
}

} // namespace tessary
