#pragma once

#include "core/common/SerialExecutor.h"
#include "core/import/FolderImportMode.h"
#include "core/library/StoredImage.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUuid>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tessary {

class Clock;
class FolderEventSource;
class FolderImportCoordinator;
class FolderWatch;
class ImageStore;
struct FolderImportResult;

// Keeps one folder under watch on the main thread: turns bursts of folder events into import passes
// of a FolderImportCoordinator and reports what they imported. Each watching session (start to stop)
// has its own coordinator, watch and session value; work of an ended session changes nothing.
class FolderWatcher : public QObject {
    Q_OBJECT

public:
    static constexpr double kStabilitySeconds = 0.8;
    static constexpr std::chrono::milliseconds kPauseBetweenPasses{400};
    static constexpr int kIdlePasses = 30;
    static const QString kFolderGoneMessage;

    FolderWatcher(ImageStore& store, FolderEventSource& events, Clock& clock);
    // Ends the session and waits for its passes to finish.
    ~FolderWatcher() override;

    // Stops whatever runs, then watches folder: the watch is in place before the coordinator reads the
    // folder, so nothing that changes meanwhile is missed. done gets null once watching runs and the
    // first pass is asked for, else the failure (CancelledError when a stop or another start came
    // first); the watcher stays stopped then.
    void start(const QString& folder, FolderImportMode mode, std::function<void(std::exception_ptr)> done);
    // Ends the session at once; safe when nothing runs.
    void stop();
    // Asks for a pass soon.
    void requestScan();
    // Stops, then waits until the passes that were running have finished.
    void shutdown();
    bool isRunning() const { return m_watch != nullptr; }

signals:
    void imported(const tessary::StoredImage& image);
    // A screenshot taken while watching, with the file's bytes; only in the screenshot mode.
    void newScreenshot(const tessary::StoredImage& image, const QByteArray& data);
    void failed(const QString& message);
    // After every pass: the clean-up warning, or none.
    void cleanupWarningChanged(const std::optional<QString>& warning);
    // After every pass: the files left out for names that are not valid UTF-8, or none.
    void unreadableNamesWarningChanged(const std::optional<QString>& warning);

private:
    struct Loop {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    void handleEvents(bool folderGone, const QUuid& session);
    void scanLoop(const std::stop_token& stop, const std::shared_ptr<FolderImportCoordinator>& coordinator,
                  const QUuid& session);
    void deliver(const std::vector<FolderImportResult>& results, const std::optional<QString>& warning,
                 const std::optional<QString>& unreadableNames, const QUuid& session);
    void reportFolderGone(const QUuid& session);
    void reportError(const QString& message, const QUuid& session);
    void retireLoop();

    ImageStore& m_store;
    FolderEventSource& m_events;
    Clock& m_clock;
    std::unique_ptr<FolderWatch> m_watch;
    std::shared_ptr<FolderImportCoordinator> m_coordinator;

    // Shared with the scan loop's thread.
    mutable std::mutex m_mutex;
    QUuid m_generation = QUuid::createUuid();
    QUuid m_session = QUuid::createUuid();
    bool m_loopRunning = false;

    Loop m_loop;
    // Loops of ended sessions, possibly still finishing a pass.
    std::vector<Loop> m_retired;
    // Where begin runs, off the main thread.
    std::unique_ptr<SerialExecutor> m_executor;
};

} // namespace tessary
