#pragma once

#include "core/library/StoredImage.h"

#include <QLatin1StringView>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <chrono>
#include <memory>
#include <optional>

namespace tessary {

class Clock;
class ClockTimer;

// Captures arriving from imports, and the state of the watched folder and of the automatic import of
// system screenshots. Imports of a burst are gathered into one batch a short pause after the first of
// them. Each state announces itself only when it changes.
class LibraryImports : public QObject {
    Q_OBJECT

public:
    static constexpr QLatin1StringView kWatchedFolderBookmarkKey{"watchedFolderBookmark"};
    static constexpr std::chrono::milliseconds kImportBatchDelay{100};

    // The clock outlives the imports.
    explicit LibraryImports(Clock& clock, QObject* parent = nullptr);
    ~LibraryImports() override;

    // An imported capture, handed on with the others of its burst.
    void enqueueImportedItem(const StoredImage& image);

    const std::optional<QString>& watchedFolder() const { return m_watchedFolder; }
    void setWatchedFolder(std::optional<QString> folder);
    bool watching() const { return m_watching; }
    void setWatching(bool watching);
    bool startingScreenshotImport() const { return m_startingScreenshotImport; }
    void setStartingScreenshotImport(bool starting);
    bool screenshotImportRunning() const { return m_screenshotImportRunning; }
    void setScreenshotImportRunning(bool running);
    const std::optional<QString>& screenshotImportError() const { return m_screenshotImportError; }
    void setScreenshotImportError(std::optional<QString> error);
    const std::optional<QString>& screenshotCleanupWarning() const { return m_screenshotCleanupWarning; }
    void setScreenshotCleanupWarning(std::optional<QString> warning);
    const QUuid& watchGeneration() const { return m_watchGeneration; }
    // A new generation at every start and stop of the inbox watch: a start still under way that finds
    // another generation when it ends changes nothing.
    const QUuid& renewWatchGeneration() { return m_watchGeneration = QUuid::createUuid(); }

signals:
    // A burst of imports, in the order they arrived.
    void importsArrived(const QList<StoredImage>& batch);
    void watchedFolderChanged();
    void watchingChanged();
    void startingScreenshotImportChanged();
    void screenshotImportRunningChanged();
    void screenshotImportErrorChanged();
    void screenshotCleanupWarningChanged();

private:
    Clock& m_clock;
    QList<StoredImage> m_pendingImports;
    bool m_importsTask = false;
    // The pause before the batch is handed on; dropping it cancels the hand-over.
    std::unique_ptr<ClockTimer> m_importsDelay;
    std::optional<QString> m_watchedFolder;
    bool m_watching = false;
    bool m_startingScreenshotImport = false;
    bool m_screenshotImportRunning = false;
    std::optional<QString> m_screenshotImportError;
    std::optional<QString> m_screenshotCleanupWarning;
    QUuid m_watchGeneration = QUuid::createUuid();
};

} // namespace tessary
