#pragma once

#include "core/common/Timestamp.h"
#include "core/library/store/IngestPhase.h"
#include "core/library/store/LibraryMaintenance.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace tessary {

class CaptureSource;
class Clock;
class LibrarySearchResult;
class ScreenshotRepository;
struct ImageIngest;
struct ImportSourceVersion;
struct IngestManifest;
struct LibrarySearchRequest;
struct OCRJob;
struct OCRQueueStatus;
struct StoredImage;
struct WebpageCaptureRequest;

// The one service through which the files and rows of a library are read and written. Operations
// run one at a time and may be called from any thread; the first one prepares the library (opens
// the database, finishes or sets aside interrupted work, adopts stray originals once, carries out
// queued deletions).
class ImageStore {
public:
    struct Options {
        // Where the database lives; the library folder's "library.sqlite" when absent.
        std::optional<QString> databasePath;
        // The free-space reading of a volume; statvfs when absent.
        LibraryMaintenance::VolumeCapacity volumeCapacity;
        // The time of trash dates and of files without a creation date; the system clock when absent.
        Clock* clock = nullptr;
        // Called after each checkpoint of an ingest; lets tests stop a process at that point.
        std::function<void(IngestPhase)> ingestPhaseObserver;
    };

    // Creation touches neither the disk nor the database.
    explicit ImageStore(QString root);
    ImageStore(QString root, Options options);
    ~ImageStore();
    ImageStore(const ImageStore&) = delete;
    ImageStore& operator=(const ImageStore&) = delete;

    const QString& root() const { return m_root; }
    const QString& databasePath() const { return m_databasePath; }

    // Opens and prepares the library if needed; every other operation calls it first.
    ScreenshotRepository& prepare();

    // Stores the bytes unchanged under Originals/YYYY/MM/<ID>.<ext> and records the item. An import
    // source that was already stored answers the item it produced, writing nothing.
    StoredImage ingestImage(const ImageIngest& ingest);
    // A capture of this program: no import source, the default title, no source URL.
    StoredImage saveImage(const QByteArray& data, const QString& fileExtension, Timestamp capturedAt,
                          const std::optional<CaptureSource>& captureSource);
    // A page capture from the browser extension; the same request delivered twice is stored once.
    StoredImage saveWebpageCapture(const QByteArray& png, const WebpageCaptureRequest& request);
    // The file of the unedited original that an import source version produced.
    std::optional<QString> importedOriginalURL(const ImportSourceVersion& source);
    // Adopts image files in Originals whose ids the database does not know.
    void reconcileOriginals();

    // Every item, trashed ones too, newest capture first.
    std::vector<StoredImage> loadAll();
    std::optional<StoredImage> loadImage(const QString& id);
    // Title and favourite always; tags, category and notes only when given.
    void updateMetadata(const QString& id, const QString& title, bool favorite,
                        const std::optional<QStringList>& tags, const std::optional<QString>& category,
                        const std::optional<QString>& notes);
    // Moves an item to the trash (dated now) or takes it out again.
    void setTrashed(const QString& id, bool trashed);
    // Stores a recognition result on the revision if it is still the active one of an untrashed image.
    bool recordOCRResult(const QString& id, const QString& revisionID, const QString& text,
                         const std::optional<QString>& error);
    void rebuildSearchIndex();
    // One page of a search. Only the preparation holds the store; the query runs on a reader, beside
    // other operations. A stop requested before or during the query ends it with CancelledError.
    QList<LibrarySearchResult> search(const LibrarySearchRequest& request, std::stop_token stop = {});

    // The text-recognition queue's operations, each one transaction.
    std::optional<OCRJob> leaseNextOCRJob(Timestamp now);
    void renewOCRLease(const OCRJob& job, Timestamp now);
    void completeOCRJob(const OCRJob& job, const QString& text, Timestamp now);
    void failOCRJob(const OCRJob& job, const QString& error, Timestamp now);
    void releaseOCRJob(const OCRJob& job, Timestamp now);
    void retryOCR(const QString& id);
    OCRQueueStatus ocrQueueStatus();

    // What the last preparation set aside or skipped instead of failing, one line each naming the file.
    QStringList recoveryWarnings() const;
    QStringList recordingRecoveryWarnings() const;
    bool isPrepared() const;

    // The folder, inside Staging, where unusable journals and their payloads are kept for inspection.
    static constexpr const char* kQuarantineFolder = "Quarantine";

private:
    ScreenshotRepository& prepareLocked();
    void recoverStagedIngests(ScreenshotRepository& repository);
    void recoverStagedImageEdits(ScreenshotRepository& repository);
    void recoverStagedRecordings(ScreenshotRepository& repository);
    void recoverStagedVideoEdits(ScreenshotRepository& repository);
    void adoptOrphanedOriginals(ScreenshotRepository& repository);
    void adoptIfOrphaned(ScreenshotRepository& repository, const QString& path, const QString& name);
    // Moves a verified staged image into place (or verifies the one already there).
    void promoteStagedIngest(const IngestManifest& manifest);
    void quarantine(const QStringList& fileNames, const QString& reason);
    void reachedPhase(IngestPhase phase) const;
    QString stagingPath() const;
    Clock& clock() const;

    QString m_root;
    QString m_databasePath;
    Options m_options;

    mutable std::mutex m_mutex;
    std::unique_ptr<ScreenshotRepository> m_repository;
    bool m_prepared = false;
    QStringList m_recoveryWarnings;
    QStringList m_recordingRecoveryWarnings;
};

} // namespace tessary
