#pragma once

#include "core/bridge/WebpageCaptureRequest.h"
#include "core/capture/CaptureSource.h"
#include "core/library/maintenance/LibraryMaintenance.h"
#include "core/protected/ProtectedBundle.h"
#include "core/protected/ProtectedCommitPhase.h"
#include "core/protected/ProtectedConfiguration.h"
#include "core/protected/ProtectedKey.h"
#include "core/protected/ProtectedScreenshot.h"
#include "core/protected/SealedFile.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace tessary {

class Clock;
class ProtectedAuthorization;
struct AnalysisResult;

// The one service through which the files of the protected area are read and written: its set-up,
// opening and locking, the sealed item records with their crash-safe commit and recovery, the sealed
// image assets, captures and edits. Synchronous and one call at a time (the session runs it on its own
// executor); every item operation takes the token of the unlocked period and checks it between its steps,
// so a lock or a cancellation (CancelledError through stop) ends it at the next step. File names are
// only ever made from UUIDs.
class ProtectedStore {
public:
    struct Options {
        // The free-space reading of a volume; statvfs when absent.
        LibraryMaintenance::VolumeCapacity volumeCapacity;
        // The date of new screen captures; the system clock when absent.
        Clock* clock = nullptr;
    };

    // The key and configuration of the unlocked period, valid until the store is locked.
    struct Access {
        const ProtectedKey& key;
        const ProtectedConfiguration& configuration;
    };

    // The largest sealed file the store reads, and the largest item record it writes.
    static constexpr qint64 maximumBytes = SealedFormat::kMaximumBytes;
    // The largest encoded image a capture takes in.
    static constexpr qint64 maximumCaptureImageBytes = 100'000'000;
    // The largest configuration file read.
    static constexpr qint64 maximumConfigurationBytes = 4'095;
    // The longer side of a capture's thumbnail.
    static constexpr int thumbnailPixelSize = 640;
    // The largest inline thumbnail of an older-layout record.
    static constexpr qint64 maximumInlineThumbnailBytes = 5'000'000;

    // A locked store of root; nothing is read or written.
    explicit ProtectedStore(QString root);
    ProtectedStore(QString root, Options options);
    ~ProtectedStore();
    ProtectedStore(const ProtectedStore&) = delete;
    ProtectedStore& operator=(const ProtectedStore&) = delete;

    const QString& root() const { return m_root; }

    // ---- Opening and locking

    // The configuration of the store at root; nullopt when the root is missing or empty (leftovers of an
    // interrupted set-up aside). A link, anything but a regular file, a file over 4,095 bytes, one that
    // does not decode or of another version, and a root holding entries but no configuration are
    // ProtectedError invalidStore; other failures are the file system's errors.
    static std::optional<ProtectedConfiguration> loadConfiguration(const QString& root);
    // The configuration, made (root 0700, file complete or not at all) when there is none.
    ProtectedConfiguration loadOrCreateConfiguration();
    // The same for a first set-up: the root must then hold nothing but the configuration (invalidStore).
    ProtectedConfiguration prepareNewStore();
    // Unlocks with the key bytes under token. The key-check file proves the key; it is written only when
    // createKeyCheck is set and the root holds just the configuration. Then recovers staged commits; a
    // failure there leaves the store locked. A failure before leaves every field as it was.
    void open(QByteArrayView keyBytes, std::shared_ptr<ProtectedAuthorization> token, bool createKeyCheck,
              std::stop_token stop = {});
    // Revokes the token held and drops it with the key and configuration. Touches no file.
    void lock();
    // Locks only when token is the very token held, so a late request never locks a newer period.
    void lockIfCurrent(const ProtectedAuthorization* token);
    // The key and configuration when token is live and is the one the store was opened with; else
    // ProtectedError locked (CancelledError when stop was requested).
    Access requireAccess(const ProtectedAuthorization& token, std::stop_token stop = {}) const;
    bool isUnlocked() const;

    // Unreadable entries of Items found by the last listing, plus files held in Quarantine.
    int damagedItemCount() const;
    QSet<QUuid> referencedAssetIDs() const;

    // Told each commit phase as it is reached; callable from any thread.
    void setCommitObserver(std::function<void(ProtectedCommitPhase)> observer);
    // The next item commit that reaches phase fails there with ProtectedError interrupted, once.
    void setFailurePhase(std::optional<ProtectedCommitPhase> phase);
    std::optional<ProtectedCommitPhase> failurePhase() const;

    // ---- Item records

    // The current record of one item. A missing file is the file system's error; a file too large, not
    // authentic, not decodable or failing the record's checks is ProtectedError invalidStore.
    ProtectedBundle loadBundle(const QUuid& id, const ProtectedAuthorization& token,
                               std::stop_token stop = {});
    // Every readable item, newest first (equal dates in folder order); counts the unreadable ones, gathers
    // the assets they name, and then sweeps unreferenced assets.
    QList<ProtectedScreenshot> listScreenshots(const ProtectedAuthorization& token,
                                               std::stop_token stop = {});
    // Commits bundle as its item's current version through a staged file; its versioning fields are the
    // caller's.
    void writeBundle(const ProtectedBundle& bundle, const ProtectedAuthorization& token,
                     std::stop_token stop = {});
    // Rolls staged commits forward in ascending generation or drops the stale ones; moves what was never
    // committed (torn, not authentic, not decodable, not a staged file) into Quarantine.
    void recoverStaging(const ProtectedAuthorization& token, std::stop_token stop = {});
    // Deletes the asset files no readable record names, unless anything could hide a reference; only after a
    // listing of this unlocked period has gathered the references.
    void removeOrphanedAssets(const ProtectedAuthorization& token, std::stop_token stop = {});

    // ---- Captures and assets

    // Saves encoded image data as a new item: the upright image and a thumbnail of at most 640 pixels
    // as PNG assets. A page request gives the id, title, date and address; when its id is stored already,
    // that item is answered (moved to assets first) and nothing new is saved.
    ProtectedScreenshot saveCapture(const QByteArray& imageData, const ProtectedAuthorization& token,
                                    const std::optional<WebpageCaptureRequest>& request,
                                    const std::optional<CaptureSource>& captureSource,
                                    std::stop_token stop = {});
    // Seals both assets into new files after checking the free space: 2 × (image + thumbnail) + 4,000,000.
    void writeAssets(const QByteArray& image, const QByteArray& thumbnail, const QUuid& assetID,
                     const ProtectedAuthorization& token, std::stop_token stop = {});
    // The decrypted image, or thumbnail when thumbnail is set.
    QByteArray imageData(const QUuid& id, bool thumbnail, const ProtectedAuthorization& token,
                         std::stop_token stop = {});
    // root/Assets/<assetID>.<kind>.sealed
    QString assetURL(const QUuid& assetID, bool thumbnail) const;
    // The item's metadata; with migrate, an older-layout record first moves its inline pixels to assets.
    ProtectedScreenshot migrateScreenshot(const QUuid& id, const ProtectedAuthorization& token, bool migrate,
                                          std::stop_token stop = {});

    // ---- Edits, each one generation on from the version it read

    static constexpr qsizetype maximumTitleLength = 300;
    static constexpr qsizetype maximumTagLength = 200;
    static constexpr qsizetype maximumTagCount = 50;
    static constexpr qsizetype maximumCategoryLength = 100;
    static constexpr qsizetype maximumRecognizedTextLength = 500'000;
    static constexpr qsizetype maximumProviderLength = 300;

    // Absent category or notes keep the stored ones. Lengths count user-perceived characters.
    void updateDetails(const QUuid& id, const QString& title, const QStringList& tags, bool favorite,
                       const std::optional<QString>& category, const std::optional<QString>& notes,
                       const ProtectedAuthorization& token, std::stop_token stop = {});
    void saveRecognizedText(const QUuid& id, const QString& text, bool failed,
                            const ProtectedAuthorization& token, std::stop_token stop = {});
    // Refuses a result that fails its validation (AnalysisError) before anything is written.
    void saveAnalysis(const QUuid& id, const AnalysisResult& result, const QString& provider,
                      const QString& model, const ProtectedAuthorization& token, bool applyMetadata,
                      std::stop_token stop = {});

private:
    using Serial = std::unique_lock<std::recursive_mutex>;
    Serial oneAtATime() const { return Serial(m_mutex); }

    QString path(const QString& relative) const;
    QString itemPath(const QUuid& id) const;
    // Reads and opens one sealed record under the item's label; invalidStore for anything but a file-system
    // failure.
    ProtectedBundle openRecord(const QString& file, const QUuid& id, const Access& access) const;
    ProtectedBundle nextVersion(const QUuid& id, const ProtectedAuthorization& token, std::stop_token stop);
    void removeSetUpLeftovers() const;
    void quarantine(const QString& name, const ProtectedAuthorization& token, std::stop_token stop);
    int quarantinedCount() const;

    const QString m_root;
    const Options m_options;
    mutable std::recursive_mutex m_mutex;

    std::optional<ProtectedKey> m_key;
    std::shared_ptr<ProtectedAuthorization> m_authorization;
    std::optional<ProtectedConfiguration> m_configuration;
    int m_damagedItemCount = 0;
    QSet<QUuid> m_referencedAssetIDs;
    // Whether a listing of this unlocked period has gathered the references, so the sweep knows them all.
    bool m_referencesGathered = false;
    std::optional<ProtectedCommitPhase> m_failurePhase;
    std::function<void(ProtectedCommitPhase)> m_commitObserver;
};

} // namespace tessary
