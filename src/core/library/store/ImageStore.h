#pragma once

#include "core/common/Timestamp.h"
#include "core/common/UuidText.h"
#include "core/library/LibraryStorageUsage.h"
#include "core/library/backup/LibraryBackup.h"
#include "core/library/maintenance/LibraryMaintenance.h"
#include "core/library/store/CleanupPhase.h"
#include "core/library/store/IngestPhase.h"
#include "core/library/store/RecordingPhase.h"
#include "core/library/store/VideoEditPhase.h"
#include "core/storage/StagingArea.h"
#include "core/storage/StagingRecovery.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

class QImage;

namespace tessary {

class CaptureSource;
struct AIJob;
struct AnalysisQueueCounts;
struct AnalysisResult;
class CleanupRun;
class Clock;
struct EditManifest;
struct ImageEditRecipe;
class LibrarySearchResult;
class MovieEditor;
class MovieReader;
class ScreenshotRepository;
class SearchTextIndex;
class SqliteConnection;
class VideoEditSave;
struct CapturedImage;
struct ImageIngest;
struct ImportSourceVersion;
struct IngestManifest;
struct JobFailure;
struct LibrarySearchRequest;
struct OCRJob;
struct OCRQueueStatus;
struct RecordingSession;
struct StoredImage;
struct VideoEditManifest;
struct VideoEditRecipe;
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
        // Called after each phase of a deletion for good, outside the store's lock.
        std::function<void(CleanupPhase)> cleanupPhaseObserver;
        // Called at each checkpoint of a backup.
        std::function<void(BackupPhase)> backupPhaseObserver;
        // Called after each checkpoint of saving an image edit; lets tests stop a process at that point.
        std::function<void(IngestPhase)> imageEditPhaseObserver;
        // Reads recordings and video edits when they are validated. A store given none saves neither
        // (std::logic_error) and leaves the staged ones for a store that can read them.
        const MovieReader* movieReader = nullptr;
        // Called after each checkpoint of a recording's save; lets tests stop a process at that point.
        std::function<void(RecordingPhase)> recordingPhaseObserver;
        // Exports video edits; a store given none exports none (std::logic_error).
        const MovieEditor* movieEditor = nullptr;
        // Called after each checkpoint of saving a video edit; lets tests stop a process at that point.
        std::function<void(VideoEditPhase)> videoEditPhaseObserver;
        // Called as the recovery of each staged item begins, once it is marked, with its journal's name;
        // lets tests stop a process there.
        std::function<void(const QString&)> recoveryObserver;
    };

    // One running backup or video-edit export, counted for as long as it is held; the deleting
    // operations refuse to start while any is held. Releasing never waits for the store.
    class OperationHold {
    public:
        OperationHold(OperationHold&& other) noexcept;
        OperationHold& operator=(OperationHold&&) = delete;
        OperationHold(const OperationHold&) = delete;
        ~OperationHold();

    private:
        friend class ImageStore;
        explicit OperationHold(std::atomic<int>& counter);
        std::atomic<int>* m_counter;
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
    // The same for a capture handed over in memory, stored as "png": its bytes are checked against its
    // pixels (size, and a whole PNG of that size) without being decoded again. Throws ImageStoreError
    // invalidImage when they do not agree, or for pixels the codec's limits refuse.
    StoredImage saveImage(const CapturedImage& capture, Timestamp capturedAt,
                          const std::optional<CaptureSource>& captureSource);
    // A page capture from the browser extension; the same request delivered twice is stored once.
    StoredImage saveWebpageCapture(const QByteArray& png, const WebpageCaptureRequest& request);
    // The file of the unedited original that an import source version produced.
    std::optional<QString> importedOriginalURL(const ImportSourceVersion& source);
    // Adopts image files in Originals whose ids the database does not know.
    void reconcileOriginals();
    // Draws the recipe over the item's active revision, which must be baseRevisionID, and stores the
    // result as a new revision Revisions/<ID>.png that becomes the active one. The files before it stay.
    // Throws ImageEditError staleRevision when the item changed, is trashed, is no image or is gone.
    StoredImage saveEditedImage(const QString& id, const QString& baseRevisionID,
                                const ImageEditRecipe& recipe);

    // Every item, trashed ones too, newest capture first.
    std::vector<StoredImage> loadAll();
    // The first limit items of loadAll, read without the rest.
    std::vector<StoredImage> loadNewest(qint64 limit);
    // How many of loadAll are not in the Trash, counted without reading them.
    qint64 countUntrashed();
    std::optional<StoredImage> loadImage(const QString& id);
    // The items of these ids that exist, in their order, read beside other reads like loadAll.
    std::vector<StoredImage> loadImages(const QStringList& ids);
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
    // Starts folding the searched texts on threads of their own, unless they are folded or folding
    // already, so that the first search finds them ready. Destroying the store stops it. Prepares the
    // store first.
    void foldSearchTextInBackground();
    // That fold is under way.
    bool foldingSearchText();
    // One page of a search. Only the preparation holds the store; the query runs on a reader, beside
    // other operations. A stop requested before or during the query ends it with CancelledError. A
    // search with text that starts while the texts are folded in the background runs without them
    // (the same answer, slower where few captures match) until the fold ends, then with them.
    QList<LibrarySearchResult> search(const LibrarySearchRequest& request, std::stop_token stop = {});

    // Bytes taken by every file the database names and by the database's own files. Only the listing
    // holds the store; the measuring runs beside other operations. A file that cannot be measured, or
    // whose stored path leads outside the library, counts 0.
    LibraryStorageUsage storageUsage();
    // Deletes trashed items for good: the one with id, those trashed before cutoff, or all. Rows first
    // in one transaction, then the files, while other operations of the store may run. Refused while a
    // backup, a video-edit export or another clean-up runs (LibraryMaintenanceError, in that order).
    // Returns how many items were deleted. Files that cannot be removed stay queued while the others go;
    // FilesNotDeletedError then names them, after the records are gone.
    qint64 purgeTrash(const std::optional<QString>& id = std::nullopt,
                      std::optional<Timestamp> cutoff = std::nullopt);
    // Whether any item was put in the trash before cutoff. A read: it runs beside searches.
    bool hasTrashBefore(Timestamp cutoff);
    // Deletes for good the edited revisions that are not their item's active one (of the item with id,
    // or of all); originals and active revisions stay. Refused as purgeTrash is.
    void removePreviousEdits(const std::optional<QString>& id = std::nullopt);
    // The two deletions in their two steps, for a caller that removes the files on another thread than
    // the store's other work: the refusals and the rows, then (with the run) the queued files, which
    // throws as purgeTrash does.
    [[nodiscard]] CleanupRun purgeTrashRecords(const std::optional<QString>& id = std::nullopt,
                                               std::optional<Timestamp> cutoff = std::nullopt);
    [[nodiscard]] CleanupRun removePreviousEditRecords(const std::optional<QString>& id = std::nullopt);
    void removeQueuedFiles(const CleanupRun& run);
    // Writes a backup of the whole library into destination, which must not exist yet. Only the
    // preparation holds the store; the copying runs beside other operations, and the deleting ones
    // refuse to start meanwhile. A stop request ends it with CancelledError, leaving nothing behind.
    void backup(const QString& destination, std::stop_token stop = {});
    // The writer itself, on an open library: the database is copied first and the files to copy are
    // listed from the copy, so the manifest and the copied database always agree.
    static void writeBackup(ScreenshotRepository& repository, const QString& root, const QString& destination,
                            const LibraryBackup::Options& options = {}, std::stop_token stop = {});
    // Counts a backup, or a video-edit export, for as long as the hold lives.
    [[nodiscard]] OperationHold beginBackup();
    [[nodiscard]] OperationHold beginVideoEdit();
    // A deleting operation is removing files.
    bool isCleaningFiles() const;

    // Screen recordings (ImageStoreRecording.cpp). beginRecording checks the page, prepares, requires
    // more than kRecordingFreeSpace bytes free (RecordingStorageError insufficientSpace) and writes the
    // journal; no movie exists yet. Until the session is saved or abandoned, recovery leaves it alone.
    RecordingSession beginRecording(bool systemAudio, bool microphone,
                                    const std::optional<WebpageCaptureRequest>& webpage);
    // Rewrites the journal from the finished session, commits its movie and answers the item. After a
    // failure the journal and the files stay for recovery.
    StoredImage saveRecording(const RecordingSession& session);
    // A recording that ended with no usable movie: its staged movie and journal are removed.
    void abandonRecording(const RecordingSession& session);
    static constexpr qint64 kRecordingFreeSpace = 500'000'000;

    // Video edits (ImageStoreVideoEdits.cpp). Exports the recipe over the item's active revision, which
    // must be baseRevisionID, into Staging without holding the store, then journals and commits it as a
    // new revision Revisions/<rev>.mp4 with its poster, which becomes the active one; earlier files stay.
    // Refused while a clean-up deletes files; counted as a video edit from its checks to its end. Throws
    // VideoEditError (staleRevision, exportFailed, the recipe's errors), LibraryMaintenanceError, or
    // CancelledError when stop is requested before the journal is written (the staged movie is removed).
    StoredImage saveEditedVideo(const QString& id, const QString& baseRevisionID,
                                const VideoEditRecipe& recipe, std::stop_token stop = {});
    // The same save in its three steps, for a caller that runs the export on another thread than the
    // store's other work: the checks (refusals as above), the export into Staging without the store, then
    // the journal and the commit. A stop requested before the journal is written ends it with
    // CancelledError.
    std::unique_ptr<VideoEditSave> beginVideoEditSave(const QString& id, const QString& baseRevisionID,
                                                      const VideoEditRecipe& recipe);
    void exportVideoEdit(VideoEditSave& save, std::stop_token stop = {});
    StoredImage commitVideoEdit(VideoEditSave& save, std::stop_token stop = {});
    // The unedited recording of a video item, or nothing for an image or an unknown id.
    std::optional<QString> originalVideoURL(const QString& id);
    // The unedited picture of an image item, the one its edits were made from; nothing for a video or
    // an unknown id.
    std::optional<QString> originalImageURL(const QString& id);
    // Free space a video edit needs beside a movie of that many bytes (unknown counts as none).
    static qint64 videoEditFreeSpace(std::optional<qint64> byteSize);

    // The text-recognition queue's operations, each one transaction.
    std::optional<OCRJob> leaseNextOCRJob(Timestamp now);
    void renewOCRLease(const OCRJob& job, Timestamp now);
    // For a worker starting while no other runs: leases still held were left by one that ended with its
    // process, and their jobs go back to the queue.
    void releaseLeftOverOCRLeases();
    void completeOCRJob(const OCRJob& job, const QString& text, Timestamp now);
    // As the worker's retry policy decided.
    void failOCRJob(const OCRJob& job, const JobFailure& failure, Timestamp now);
    void releaseOCRJob(const OCRJob& job, Timestamp now);
    void retryOCR(const QString& id);
    OCRQueueStatus ocrQueueStatus();

    // The analysis queue's operations (ImageStoreAnalysisQueue.cpp), each one transaction or one read.
    // Queues the revision for the connection, dated by the store's clock, replacing its job in any
    // state; does nothing unless it is the active revision of an untrashed image capture.
    void enqueueAnalysis(const QString& connectionID, const QString& screenshotID, const QString& revisionID);
    // Fails the jobs whose leases ran out, then leases the next ready job of the connection.
    std::optional<AIJob> claimNextAnalysis(const QString& connectionID, Timestamp now);
    bool isAnalysisLeaseValid(const AIJob& job, Timestamp now);
    // Checks the result first (AnalysisError invalidResult, nothing written); false, with nothing
    // written, when the job is no longer current.
    bool completeAnalysis(const AIJob& job, const AnalysisResult& result, const QString& provider,
                          const QString& model, Timestamp now, bool applyMetadata);
    void failAnalysis(const AIJob& job, const QString& text);
    // Every pending or running job, or only the revision's.
    void cancelAnalyses(const std::optional<QString>& revisionID = std::nullopt);
    // Each job's status text by revision id.
    QHash<UuidText, QString> analysisStates();
    AnalysisQueueCounts analysisCounts(const QString& connectionID);
    // A hand-corrected description: cancels the revision's job, and stores the first kAISummaryLimit
    // characters as its summary if it is the active revision of an untrashed image capture.
    void updateAISummary(const QString& screenshotID, const QString& revisionID, const QString& text);
    static constexpr qsizetype kAISummaryLimit = 1200;

    // What the last preparation set aside or skipped instead of failing, one line each naming the file.
    QStringList recoveryWarnings() const;
    QStringList recordingRecoveryWarnings() const;
    bool isPrepared() const;

    // The folder, inside Staging, where unusable journals and their payloads are kept for inspection.
    static constexpr const char* kQuarantineFolder = StagingArea::kQuarantineFolder;

private:
    friend class VideoEditSave;

    // ingestImage once the data is known to hold an image of that size.
    StoredImage ingestChecked(const ImageIngest& ingest, QSize size);
    ScreenshotRepository& prepareLocked();
    void recoverStagedIngests(ScreenshotRepository& repository);
    // One journal of recoverStagedIngests and its staged image, under the journal's recovery mark.
    void recoverStagedIngest(ScreenshotRepository& repository, const QString& name, const QString& imageName);
    void recoverStagedImageEdits(ScreenshotRepository& repository);
    void recoverStagedRecordings(ScreenshotRepository& repository);
    void recoverStagedRecording(ScreenshotRepository& repository, const QString& name,
                                const QString& movieName);
    void recoverStagedVideoEdits(ScreenshotRepository& repository);
    void recoverStagedVideoEdit(ScreenshotRepository& repository, const QString& name,
                                const QString& movieName);
    void commitStagedRecording(const RecordingSession& session, ScreenshotRepository& repository);
    // Verifies, posters, moves and records a journaled video edit; false when its rows were refused.
    bool commitStagedVideoEdit(const VideoEditManifest& manifest, ScreenshotRepository& repository);
    void reachedVideoEditPhase(VideoEditPhase phase) const;
    // A save's staged movie and its mark go when the save ends (its movie only if never journaled).
    void endVideoEditSave(const VideoEditSave& save) noexcept;
    // Staged movies that nothing will ever commit.
    void removeOrphanedStagedMovies();
    void reachedRecordingPhase(RecordingPhase phase) const;
    void adoptOrphanedOriginals(ScreenshotRepository& repository);
    void adoptIfOrphaned(ScreenshotRepository& repository, const QString& path, const QString& name);
    // Moves a verified staged image into place (or verifies the one already there).
    void promoteStagedIngest(const IngestManifest& manifest);
    void promoteStagedImageEdit(const EditManifest& manifest);
    void reachedEditPhase(IngestPhase phase) const;
    // Sets the files aside with a warning; false when they could not be moved.
    bool quarantine(const QStringList& fileNames, const QString& reason);
    // The same for a recording's or a video edit's journal and staged movie, warned about with them.
    void setAsideStagedMovie(const QString& journalName, const QString& movieName, const QString& reason);
    // Sets aside the items whose recovery ended an earlier process (their marks were left behind).
    void setAsideCrashedRecoveries();
    // Moves whatever holds the Staging folder's name without being a folder out of the way.
    void setAsideMisplacedStaging();
    void reachedPhase(IngestPhase phase) const;
    // The rows' phase of a deletion for good, with the refusals that come before it.
    CleanupRun deleteRecordsForGood(const std::function<qint64(SqliteConnection&)>& records);
    Clock& clock() const;
    // The movie roles of the options; std::logic_error when the store was given none.
    const MovieReader& movieReader() const;
    const MovieEditor& movieEditor() const;
    // The search without the folded texts, or none when the background fold ended first (or is not
    // running).
    std::optional<QList<LibrarySearchResult>> searchBesideFold(const LibrarySearchRequest& request,
                                                               ScreenshotRepository& repository,
                                                               std::stop_token stop);
    // Refolds the searched text of what the last write changed, once the folded texts exist.
    void settleSearchText(ScreenshotRepository& repository);

    QString m_root;
    QString m_databasePath;
    Options m_options;
    // Where saves wait to be promoted, and the recovery of what interrupted ones left there.
    StagingArea m_staging;
    StagingRecovery m_recovery;

    mutable std::mutex m_mutex;
    // Declared before the repository, whose writer reports changes to it, so it outlives the writer.
    std::unique_ptr<SearchTextIndex> m_searchText;
    std::unique_ptr<ScreenshotRepository> m_repository;
    bool m_prepared = false;
    QStringList m_recoveryWarnings;
    QStringList m_recordingRecoveryWarnings;
    // Recordings begun in this process and not yet saved or abandoned: their movies are still growing.
    QSet<QString> m_liveRecordings;
    // Revisions whose movies this process is exporting into Staging, before their journals exist.
    QSet<QString> m_exportingVideoEdits;
    // Raised under m_mutex (so a refusal and a start are ordered); lowered without it.
    std::atomic<int> m_activeBackups = 0;
    std::atomic<int> m_activeVideoEdits = 0;
    std::atomic<bool> m_cleaningFiles = false;
    // Searches running without the folded texts while the background fold runs: given up when it ends.
    std::mutex m_foldLock;
    bool m_folding = false;
    std::vector<std::stop_source> m_searchesBesideFold;
    // The background fold of the searched texts; declared last, so it is stopped and joined first.
    std::jthread m_searchTextFold;
};

// The image codec, for the subsystems that reach it through the store: encoded bytes to an upright
// image (ImageStoreError invalidImage), an image to PNG bytes (ImageStoreError encodingFailed).
QImage decodeImage(QByteArrayView data);
QByteArray encodePNG(const QImage& image);

} // namespace tessary
