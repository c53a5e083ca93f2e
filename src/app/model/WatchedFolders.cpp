/*
 * Runs two folder watches for the library: an inbox the user picks and the system's screenshot
 * folder. What the two watchers signal is turned into calls on the library's imports and feedback,
 * where the visible state lives. Both starts answer later, so each carries a token, the watch
 * generation for the inbox and a fresh QUuid for the screenshots, and a success changes state only
 * while its token is still current. At the library's opening, resume settles the inbox first and
 * the screenshot import after it, because the two must not watch the same folder.
 */
#include "app/model/WatchedFolders.h"

#include "app/model/FolderBookmark.h"
#include "app/model/ImportChooser.h"
#include "app/model/LibraryFeedback.h"
#include "app/model/LibraryImports.h"
#include "app/model/LibraryPreferences.h"
#include "core/common/UserMessage.h"
#include "core/import/FolderWatcher.h"
#include "core/lifecycle/ApplicationActivity.h"
#include "core/settings/SettingsStore.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

#include <utility>

namespace tessary {

// The switch covers both codes without a default; the empty string after it is reached only by a
// value outside the enum.
QString WatchedFolderError::messageFor(Code code)
{
    switch (code) {
    case Code::desktopInUse:
        return QStringLiteral(
            "Automatic screenshot import already uses the Screenshots folder. Choose a different inbox, or "
            "turn off automatic screenshot import first.");
    case Code::folderMoved:
        return FolderWatcher::kFolderGoneMessage;
    }
    return {};
}

const QString WatchedFolders::kChooseFolderMessage = QStringLiteral(
    "Choose a dedicated screenshot inbox. Existing history is skipped on first selection; later "
    "visits include missed arrivals. Sources and clipboard stay unchanged.");
const QString WatchedFolders::kStopWatchingDesktopMessage = QStringLiteral(
    "Stop watching the Screenshots folder under Folder Imports, then retry automatic screenshot import.");

namespace {

// Ends with a space because startScreenshotWatch appends the watcher's own message to it.
const QString kScreenshotWatchFailed = QStringLiteral(
    "Could not watch the Screenshots folder. Allow Tessary in your desktop's privacy settings, then retry. ");

QString missingScreenshotFolderMessage(const QString& folder)
{
    return QStringLiteral("The Screenshots folder \u201c%1\u201d does not exist. Create it, then save "
                          "your screenshots there.")
        .arg(folder);
}

} // namespace

// m_services is declared before the watchers and so is filled first; they must read from it, as
// the parameter has been moved from by then. Connecting here, before a watch can start, means no
// signal goes unheard.
WatchedFolders::WatchedFolders(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_watcher(std::make_unique<FolderWatcher>(m_services.store, m_services.events, m_services.clock))
    , m_screenshotWatcher(
          std::make_unique<FolderWatcher>(m_services.store, m_services.events, m_services.clock))
{
    connectWatchers();
}

// Defined here because the header only declares FolderWatcher, and unique_ptr needs the complete
// type to delete it.
WatchedFolders::~WatchedFolders() = default;

void WatchedFolders::connectWatchers()
{
    // The lambdas keep a reference into m_services, a member; the connections have this object as
    // their context and end with it.
    const Library& library = m_services.library;
    connect(m_watcher.get(), &FolderWatcher::imported, this, [&library](const StoredImage& image) {
        library.imports.enqueueImportedItem(image);
        library.feedback.setStatus(
            QStringLiteral("Imported \u2022 source preserved \u2022 clipboard unchanged"));
    });
    // The inbox watcher may go on after a failure, so the flag is read from it and not simply
    // cleared.
    connect(m_watcher.get(), &FolderWatcher::failed, this, [this, &library](const QString& message) {
        library.imports.setWatching(m_watcher->isRunning());
        library.feedback.reportError(message);
    });
    connect(m_screenshotWatcher.get(), &FolderWatcher::imported, this, [&library](const StoredImage& image) {
        library.imports.enqueueImportedItem(image);
        library.feedback.setStatus(QStringLiteral("System screenshot imported \u2022 clipboard unchanged"));
    });
    connect(m_screenshotWatcher.get(), &FolderWatcher::newScreenshot, this, &WatchedFolders::newScreenshot);
    // Here a failure always counts as not running. As the preference stays on, didWake then makes
    // a new start instead of asking for a scan.
    connect(m_screenshotWatcher.get(), &FolderWatcher::failed, this, [&library](const QString& message) {
        library.imports.setScreenshotImportRunning(false);
        library.imports.setScreenshotImportError(message);
    });
    connect(m_screenshotWatcher.get(), &FolderWatcher::cleanupWarningChanged, this,
            [&library](const std::optional<QString>& warning) {
                library.imports.setScreenshotCleanupWarning(warning);
            });
}

void WatchedFolders::startWatchingFolder(const QString& folder, std::function<void(std::exception_ptr)> done)
{
    ApplicationActivity& activity = m_services.activity;
    // A refused operation is answered at once, before this method returns, so done must be ready
    // to run inside the call.
    const std::optional<QUuid> operation =
        activity.beginOperation(QString(ApplicationActivity::folderImportSetup));
    if (!operation) {
        done(std::make_exception_ptr(CancelledError()));
        return;
    }
    // Paths below leave through end, which closes the operation and then calls done once; a return
    // without it would leave the operation open. It holds copies because the watcher answers after
    // this method has returned.
    const auto end = [&activity, operation, done](std::exception_ptr failure) {
        activity.endOperation(*operation);
        done(std::move(failure));
    };
    const Library& library = m_services.library;
    // Tested before anything is changed, so a refused folder leaves the inbox watched until now as
    // it was.
    if (library.preferences.automaticScreenshotImport() && sameFolder(folder, m_services.screenshotFolder)) {
        end(std::make_exception_ptr(WatchedFolderError(WatchedFolderError::Code::desktopInUse)));
        return;
    }
    // A new generation outdates starts still under way. The inbox counts as not watched from here
    // until the watcher reports success.
    const QUuid generation = library.imports.renewWatchGeneration();
    library.imports.setWatching(false);
    FolderBookmark bookmark;
    try {
        bookmark = FolderBookmark::of(folder);
    } catch (...) {
        end(std::current_exception());
        return;
    }
    m_watcher->start(bookmark.path, FolderImportMode::images,
                     [this, &library, generation, bookmark, end](std::exception_ptr failure) {
                         if (failure) {
                             end(std::move(failure));
                             return;
                         }
                         // With two starts in a row, the first holding generation A and the second
                         // B, A's success finds B current and leaves bookmark and state to the
                         // second. It still ends with null, since being overtaken is no failure.
                         if (library.imports.watchGeneration() == generation) {
                             writeBookmark(bookmark.toJson());
                             library.imports.setWatchedFolder(bookmark.path);
                             library.imports.setWatching(true);
                             // Only the last part of the path is shown: /data/Inbox reads as
                             // "Inbox".
                             library.feedback.setStatus(QStringLiteral("Watching new images in ") +
                                                        QFileInfo(bookmark.path).fileName());
                         }
                         end(nullptr);
                     });
}

// Failure to store is reported but not thrown, so callers finish their work: a watch that already
// runs is still shown as running, and its done is still called.
void WatchedFolders::writeBookmark(const std::optional<QJsonValue>& bookmark)
{
    try {
        m_services.settings.commit(LibraryImports::kWatchedFolderBookmarkKey, bookmark);
    } catch (...) {
        m_services.library.feedback.reportError(currentUserMessage());
    }
}

void WatchedFolders::chooseWatchedFolder()
{
    if (!m_chooser)
        return;
    const std::optional<QString> folder = m_chooser->chooseFolder(kChooseFolderMessage);
    if (!folder)
        return;
    m_services.activity.runOperation(
        QString(ApplicationActivity::libraryOperation), [this, &folder](OperationLease lease) {
            // std::function copies its target, so the lease is shared with the callback instead of
            // moved into it. The operation thus lasts until the watch has answered, and is
            // released before an error is shown.
            auto held = std::make_shared<OperationLease>(std::move(lease));
            startWatchingFolder(*folder, [this, held](std::exception_ptr failure) {
                held->release();
                if (!failure)
                    return;
                const QString message = userMessage(failure);
                if (!message.isEmpty())
                    m_services.library.feedback.reportError(message);
            });
        });
}

void WatchedFolders::stopWatchingFolder()
{
    LibraryImports& imports = m_services.library.imports;
    // Renewed before the stop, so a start still under way finds its generation outdated and can't
    // store the bookmark or set the inbox watching again.
    imports.renewWatchGeneration();
    m_watcher->stop();
    imports.setWatching(false);
    imports.setWatchedFolder(std::nullopt);
    writeBookmark(std::nullopt);
}

// Works as a restart even when the import is already on: the old watch is stopped and its state
// cleared before the new setting is applied. During a quit nothing happens, and the preference is
// not touched either.
void WatchedFolders::startAutomaticScreenshotImport(bool enabled)
{
    if (m_services.activity.isTerminating())
        return;
    // Cleared before the stop, so an unfinished start that answers from here on matches nothing
    // and changes no state.
    m_screenshotStart.reset();
    m_screenshotWatcher->stop();
    m_screenshotFolderMissing = false;
    const Library& library = m_services.library;
    // Set before the check for a shared folder, so after a conflict the switch stays on and
    // didWake can try again.
    library.preferences.setAutomaticScreenshotImport(enabled);
    LibraryImports& imports = library.imports;
    imports.setStartingScreenshotImport(false);
    imports.setScreenshotImportRunning(false);
    imports.setScreenshotImportError(std::nullopt);
    imports.setScreenshotCleanupWarning(std::nullopt);
    if (!enabled)
        return;
    // Counterpart of the desktopInUse check in startWatchingFolder: whichever watch comes second
    // is turned away.
    if (imports.watching() && imports.watchedFolder() &&
        sameFolder(*imports.watchedFolder(), m_services.screenshotFolder)) {
        imports.setScreenshotImportError(kStopWatchingDesktopMessage);
        return;
    }
    // Keeps didWake from starting over while this start is pending.
    imports.setStartingScreenshotImport(true);
    // The watch starts afterwards, as a task of its own that a later switch cancels.
    const QUuid start = QUuid::createUuid();
    m_screenshotStart = start;
    // Switching on twice quickly queues two tasks; the first finds the second's id in
    // m_screenshotStart and does nothing. After switching off there is no id to match.
    QMetaObject::invokeMethod(
        this,
        [this, start] {
            if (m_screenshotStart == start)
                startScreenshotWatch(start);
        },
        Qt::QueuedConnection);
}

// m_screenshotStart stays set until the watcher answers, so a switch can cancel the start both
// before this task runs and while the watcher is starting.
void WatchedFolders::startScreenshotWatch(const QUuid& start)
{
    const Library& library = m_services.library;
    m_screenshotWatcher->start(
        m_services.screenshotFolder, FolderImportMode::macOSScreenshots,
        [this, &library, start](std::exception_ptr failure) {
            // Switched again meanwhile: that switch has set the state.
            if (m_screenshotStart != start)
                return;
            m_screenshotStart.reset();
            LibraryImports& imports = library.imports;
            if (!failure) {
                imports.setStartingScreenshotImport(false);
                imports.setScreenshotImportRunning(true);
                library.feedback.setStatus(QStringLiteral(
                    "New system screenshots will move from the Screenshots folder to the library"));
                return;
            }
            const QString message = userMessage(failure);
            if (message.isEmpty())
                return;
            imports.setStartingScreenshotImport(false);
            // A folder that is not there needs creating, not permission; the settings offer to create it.
            const QString& folder = m_services.screenshotFolder;
            // Looked up only after a failure, to choose between two messages. The flag lasts until
            // the next switch clears it.
            m_screenshotFolderMissing = !QFileInfo::exists(folder);
            imports.setScreenshotImportError(m_screenshotFolderMissing
                                                 ? missingScreenshotFolderMessage(folder)
                                                 : kScreenshotWatchFailed + message);
        });
}

void WatchedFolders::createScreenshotFolder()
{
    if (m_services.activity.isTerminating())
        return;
    const QString& folder = m_services.screenshotFolder;
    // mkpath also creates missing parents and succeeds when the folder already exists, so calling
    // this again merely restarts the import.
    if (!QDir().mkpath(folder)) {
        m_services.library.imports.setScreenshotImportError(
            QStringLiteral("Could not create the Screenshots folder \u201c%1\u201d.").arg(folder));
        return;
    }
    startAutomaticScreenshotImport(true);
}

// Each path calls done once: directly in a profiling run, otherwise through automatic.
void WatchedFolders::resume(const QUuid& generation, bool loaded, std::function<void()> done)
{
    if (m_services.profiling) {
        done();
        return;
    }
    const Library& library = m_services.library;
    // done follows the request for the screenshot import, not its success, because that watch
    // starts in a later task.
    const auto automatic = [this, &library, done] {
        if (library.preferences.automaticScreenshotImport())
            startAutomaticScreenshotImport(true);
        done();
    };
    const QString key = LibraryImports::kWatchedFolderBookmarkKey;
    // A different generation means the inbox was chosen or stopped since the caller read it; the
    // stored bookmark must not override that.
    if (!loaded || library.imports.watchGeneration() != generation || !m_services.settings.contains(key)) {
        automatic();
        return;
    }
    QString folder;
    try {
        const std::optional<FolderBookmark> bookmark =
            FolderBookmark::fromJson(m_services.settings.value(key).value_or(QJsonValue()));
        // A stored value that yields no bookmark is reported like a folder that has gone.
        if (!bookmark)
            throw WatchedFolderError(WatchedFolderError::Code::folderMoved);
        // A folder that is not the one chosen, even at the same path, is not watched in its place; the
        // bookmark stays, so the next run looks again.
        folder = bookmark->resolve();
    } catch (...) {
        library.feedback.reportError(currentUserMessage());
        automatic();
        return;
    }
    // The screenshot import waits for this answer, so its check for a shared folder sees the
    // settled inbox. A failed inbox does not hold it back.
    startWatchingFolder(folder, [&library, automatic](std::exception_ptr failure) {
        if (failure) {
            const QString message = userMessage(failure);
            if (!message.isEmpty())
                library.feedback.reportError(message);
        }
        automatic();
    });
}

void WatchedFolders::didWake()
{
    if (m_services.activity.isTerminating())
        return;
    LibraryImports& imports = m_services.library.imports;
    if (imports.watching())
        m_watcher->requestScan();
    if (!m_services.library.preferences.automaticScreenshotImport())
        return;
    if (imports.screenshotImportRunning()) {
        m_screenshotWatcher->requestScan();
        return;
    }
    // Switched on but neither running nor starting means the last try failed or met a conflict, so
    // it is made again.
    if (!imports.startingScreenshotImport())
        startAutomaticScreenshotImport(true);
}

void WatchedFolders::shutdown()
{
    // Cleared first, so neither the queued task nor a late answer of the watcher can act during
    // shutdown.
    m_screenshotStart.reset();
    m_watcher->shutdown();
    m_screenshotWatcher->shutdown();
}

} // namespace tessary
