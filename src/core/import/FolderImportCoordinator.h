#pragma once

#include "core/common/Timestamp.h"
#include "core/import/FileVersion.h"
#include "core/import/FolderImportMode.h"
#include "core/library/ImportSourceVersion.h"
#include "core/library/StoredImage.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace tessary {

class Clock;
class ImageStore;

// One file a pass imported.
struct FolderImportResult {
    StoredImage image{};
    // The file's bytes, only in the screenshot mode and only for a screenshot taken while watching.
    std::optional<QByteArray> newScreenshotData{};
};

// Decides which image files of one watched folder enter the library, and when: a version is imported
// once it has stayed unchanged for the stability interval, each version only once across restarts,
// and the files present when a folder is first watched never. In the screenshot mode the folder's copy
// is removed only after the library's copy is shown to be byte-for-byte the same. Operations run one
// at a time from any thread; a pass lets go of the coordinator while the store ingests.
class FolderImportCoordinator {
public:
    FolderImportCoordinator(ImageStore& store, FolderImportMode mode, double stability, Clock& clock);

    // Sets up the coordinator for the folder: refuses a folder that overlaps the library folder
    // (ImageStoreError overlappingFolders), records the files already there when the folder is new,
    // and loads the versions known for it. Called once, before any pass.
    void begin(const QString& folder);
    // One pass at the caller's time; answers what it imported, in order. A stop requested before a
    // file or an ingest ends it with CancelledError.
    std::vector<FolderImportResult> scan(Timestamp now, std::stop_token stop = {});
    // The warning of the last pass's clean-up, if any.
    std::optional<QString> cleanupWarning() const;
    // The last pass's note of image files it could not import because their names are not valid
    // UTF-8, if it met any.
    std::optional<QString> unreadableNamesWarning() const;
    // Whether the watched folder is no longer there as a folder.
    bool folderIsGone() const;
    // The supported image files directly in the folder; empty before begin.
    QStringList candidateFiles() const;
    // Removes the screenshot folder's copy of an imported screenshot once it verifies; problems end as
    // the clean-up warning, never as an error.
    void cleanUpDesktopCopy(const QString& file, const FileVersion& importedVersion,
                            const ImportSourceVersion& source, std::stop_token stop = {});

    // Whether the file is one a screenshot tool wrote.
    static bool hasScreenCaptureAttribute(const QString& file);

    static const QString kNotRemovedWarning;
    static const QString kNotVerifiedWarning;
    static const QString kUnreadableNamesWarning;

private:
    struct Observation {
        FileVersion version;
        Timestamp since;
    };

    // With unreadable, the decoded names of the image files left out because their names do not decode.
    QStringList candidateFilesLocked(QStringList* unreadable = nullptr) const;
    // Reads a file whole, up to the size of the largest image the library takes.
    static QByteArray readImageFile(const QString& path);
    ImportSourceVersion sourceFor(const FileVersion& version) const;
    void cleanUpLocked(const QString& file, const FileVersion& importedVersion,
                       const ImportSourceVersion& source, const std::stop_token& stop);

    mutable std::mutex m_mutex;
    QHash<QString, Observation> m_observations;
    QHash<QString, QString> m_imported;
    QString m_folderIdentity;
    QSet<QString> m_inFlight;
    std::optional<QString> m_folder;
    Timestamp m_startedAt{std::numeric_limits<double>::max()};
    ImageStore& m_store;
    double m_stability;
    FolderImportMode m_mode;
    std::optional<QString> m_cleanupWarning;
    std::optional<QString> m_unreadableNamesWarning;
    Clock& m_clock;
};

} // namespace tessary
