#pragma once

#include "platform/common/Error.h"

#include <QByteArray>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QUuid>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tessary {

class ApplicationActivity;
class Clock;
class FolderEventSource;
class FolderWatcher;
class ImageStore;
class ImportChooser;
class LibraryFeedback;
class LibraryImports;
class LibraryPreferences;
class SettingsStore;
struct StoredImage;

enum class WatchedFolderErrorCode { desktopInUse, folderMoved };

class WatchedFolderError : public ErrorCases<WatchedFolderError, WatchedFolderErrorCode> {
public:
    using ErrorCases::ErrorCases;
    static QString messageFor(Code code);
};

// The two folders the library takes images in from: the inbox the user chose, whose every new image is
// imported, and the system's screenshot folder, whose new screenshots move into the library while the
// automatic import is switched on. Both may not watch the same folder. The inbox is kept between runs
// as a bookmark and watched again at the next opening. State lives in the library's imports; its
// parts, the store, settings, activity and event source outlive this.
class WatchedFolders : public QObject {
    Q_OBJECT

public:
    static const QString kChooseFolderMessage;
    static const QString kStopWatchingDesktopMessage;

    // The parts of the library the folders report to: what is imported and watched, the status line
    // and error, and the switch of the automatic import.
    struct Library {
        LibraryImports& imports;
        LibraryFeedback& feedback;
        LibraryPreferences& preferences;
    };

    struct Services {
        Library library;
        // Where the folders' images are saved.
        ImageStore& store;
        SettingsStore& settings;
        ApplicationActivity& activity;
        FolderEventSource& events;
        Clock& clock;
        // The folder the system's screenshots are saved in.
        QString screenshotFolder;
        // A profiling run watches nothing.
        bool profiling = false;
    };

    explicit WatchedFolders(Services services, QObject* parent = nullptr);
    ~WatchedFolders() override;

    void setChooser(ImportChooser* chooser) { m_chooser = chooser; }

    // Watches folder as the inbox in place of the one watched before. done gets null once it runs (or
    // once a later start or a stop made this one moot), else why it could not start; a cancellation
    // during a quit.
    void startWatchingFolder(const QString& folder, std::function<void(std::exception_ptr)> done);
    // Asks for a folder, then watches it; a failure shows as the model's error.
    void chooseWatchedFolder();
    // Stops watching the inbox and forgets it, also for the next run.
    void stopWatchingFolder();
    // Switches the automatic import of the system's screenshots; the watch itself starts afterwards.
    void startAutomaticScreenshotImport(bool enabled);
    // Whether the automatic import failed because the screenshot folder is not there.
    bool screenshotFolderMissing() const { return m_screenshotFolderMissing; }
    // Makes the missing screenshot folder and starts the automatic import in it.
    void createScreenshotFolder();

    // At the library's opening: watches the stored inbox again unless a folder was chosen or stopped
    // since generation was read, when loaded; then resumes the automatic import. done runs at the end.
    void resume(const QUuid& generation, bool loaded, std::function<void()> done);
    // After sleep: looks again in the watched folders, or retries an automatic import that failed.
    void didWake();
    // Stops both watches and waits for their passes.
    void shutdown();

    const QString& screenshotFolder() const { return m_services.screenshotFolder; }
    FolderWatcher& watcher() { return *m_watcher; }
    FolderWatcher& screenshotWatcher() { return *m_screenshotWatcher; }

signals:
    // A system screenshot taken since the automatic import started was imported; data is its image.
    void newScreenshot(const tessary::StoredImage& image, const QByteArray& data);

private:
    void connectWatchers();
    void startScreenshotWatch(const QUuid& start);
    void writeBookmark(const std::optional<QJsonValue>& bookmark);

    Services m_services;
    ImportChooser* m_chooser = nullptr;
    std::unique_ptr<FolderWatcher> m_watcher;
    std::unique_ptr<FolderWatcher> m_screenshotWatcher;
    // The start of the screenshot watch under way; a new value cancels the one before.
    std::optional<QUuid> m_screenshotStart;
    bool m_screenshotFolderMissing = false;
};

} // namespace tessary
