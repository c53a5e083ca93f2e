/*
 * Runs passes in a loop on a separate thread and brings their outcome back to this object's thread
 * as queued calls. start sets up the watch, has the coordinator read the folder on the executor,
 * then asks for the first pass; later events call requestScan, which starts a loop or prods the
 * running one. The session value ties this together: stop replaces it, and events, queued calls
 * and loops that carry the old value then have no effect. m_mutex guards the session, generation
 * and running flag, which the loop's thread shares.
 */
#include "core/import/FolderWatcher.h"

#include "core/common/Clock.h"
#include "core/common/UserMessage.h"
#include "core/import/FolderImportCoordinator.h"
#include "platform/FolderEventSource.h"
#include "platform/common/Error.h"

#include <QMetaObject>
#include <QPointer>

namespace tessary {

const QString FolderWatcher::kFolderGoneMessage =
    QStringLiteral("The watched folder moved or was removed. Select it again in Settings.");

FolderWatcher::FolderWatcher(ImageStore& store, FolderEventSource& events, Clock& clock)
    : m_store(store)
    , m_events(events)
    , m_clock(clock)
    , m_executor(std::make_unique<SerialExecutor>())
{}

FolderWatcher::~FolderWatcher()
{
    // The loops call scanLoop on this object, so their threads have to end before its members are
    // destroyed.
    shutdown();
    m_executor.reset();
}

void FolderWatcher::start(const QString& folder, FolderImportMode mode,
                          std::function<void(std::exception_ptr)> done)
{
    stop();
    const QUuid session = m_session;
    std::unique_ptr<FolderWatch> watch;
    try {
        watch = m_events.watch(folder, [self = QPointer(this), session](bool folderGone) {
            if (self)
                self->handleEvents(folderGone, session);
        });
    } catch (...) {
        done(std::current_exception());
        return;
    }
    auto coordinator = std::make_shared<FolderImportCoordinator>(m_store, mode, kStabilitySeconds, m_clock);
    // The continuation owns the watch until begin has succeeded, so a failure or an ended session
    // drops it with the lambda. Events that arrive before then find no m_coordinator and start
    // nothing; the requestScan below covers them.
    run(*m_executor, [coordinator, folder] { coordinator->begin(folder); })
        .then(this, [this, session, coordinator, watch = std::move(watch),
                     done = std::move(done)](Outcome<void> outcome) mutable {
            if (!outcome.succeeded()) {
                done(outcome.error());
                return;
            }
            if (m_session != session) {
                done(std::make_exception_ptr(CancelledError()));
                return;
            }
            m_watch = std::move(watch);
            m_coordinator = std::move(coordinator);
            requestScan();
            done(nullptr);
        });
}

void FolderWatcher::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_session = QUuid::createUuid();
        m_generation = QUuid::createUuid();
        // Cleared although the old loop may still be in a pass, so that the next session can start
        // its own loop without waiting.
        m_loopRunning = false;
    }
    m_watch.reset();
    retireLoop();
    m_coordinator.reset();
}

void FolderWatcher::retireLoop()
{
    if (m_loop.thread.joinable()) {
        m_loop.thread.request_stop();
        m_retired.push_back(std::move(m_loop));
        m_loop = {};
    }
    // Joins only loops that have set their finished flag, the last thing their thread does, so
    // this never waits for a pass; the others stay until a later call or shutdown.
    std::erase_if(m_retired, [](Loop& loop) {
        if (!loop.finished->load())
            return false;
        loop.thread.join();
        return true;
    });
}

void FolderWatcher::shutdown()
{
    stop();
    for (Loop& loop : m_retired)
        loop.thread.join();
    m_retired.clear();
}

void FolderWatcher::requestScan()
{
    {
        std::lock_guard lock(m_mutex);
        // A running loop compares this value after each pass and begins its idle count anew, so a
        // burst of events needs no second loop.
        m_generation = QUuid::createUuid();
        if (m_loopRunning || !m_coordinator)
            return;
        m_loopRunning = true;
    }
    // A loop of this session that already finished: only its thread is left to end.
    if (m_loop.thread.joinable())
        m_loop.thread.join();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    m_loop.finished = finished;
    // The thread holds its own reference to the coordinator, which keeps it alive when stop lets
    // go of m_coordinator during a pass.
    m_loop.thread = std::jthread(
        [this, coordinator = m_coordinator, session = m_session, finished](std::stop_token stop) {
            scanLoop(stop, coordinator, session);
            finished->store(true);
        });
}

void FolderWatcher::handleEvents(bool folderGone, const QUuid& session)
{
    if (m_session != session)
        return;
    if (!folderGone) {
        requestScan();
        return;
    }
    // Not from inside the event source's own call: stopping drops the watch that is calling.
    QMetaObject::invokeMethod(
        this, [this, session] { reportFolderGone(session); }, Qt::QueuedConnection);
}

void FolderWatcher::reportFolderGone(const QUuid& session)
{
    // Both the watch and a failed pass can post this call; stop changes the session, so the second
    // one ends here and the message goes out once.
    if (m_session != session)
        return;
    stop();
    emit failed(kFolderGoneMessage);
}

void FolderWatcher::scanLoop(const std::stop_token& stop,
                             const std::shared_ptr<FolderImportCoordinator>& coordinator,
                             const QUuid& session)
{
    QUuid lastSeen;
    {
        std::lock_guard lock(m_mutex);
        lastSeen = m_generation;
    }
    int idle = kIdlePasses;
    const auto finish = [&] {
        std::lock_guard lock(m_mutex);
        // A newer session's loop may own the flag by now.
        if (m_session == session)
            m_loopRunning = false;
    };
    for (;;) {
        if (stop.stop_requested())
            break;
        try {
            std::vector<FolderImportResult> results = coordinator->scan(m_clock.now(), stop);
            const std::optional<QString> warning = coordinator->cleanupWarning();
            const std::optional<QString> unreadableNames = coordinator->unreadableNamesWarning();
            QMetaObject::invokeMethod(
                this,
                [this, results = std::move(results), warning, unreadableNames, session] {
                    deliver(results, warning, unreadableNames, session);
                },
                Qt::QueuedConnection);
        } catch (const CancelledError&) {
            break;
        } catch (...) {
            // Removed while the pass listed it: reported as when the watch sees it go, which may be later.
            if (coordinator->folderIsGone()) {
                QMetaObject::invokeMethod(
                    this, [this, session] { reportFolderGone(session); }, Qt::QueuedConnection);
                break;
            }
            const QString message = currentUserMessage();
            QMetaObject::invokeMethod(
                this, [this, message, session] { reportError(message, session); }, Qt::QueuedConnection);
            break;
        }
        if (!m_clock.sleepFor(kPauseBetweenPasses, stop))
            break;
        // With kIdlePasses at 30, a loop that sees no new request makes 30 passes, the first 29
        // counting idle down to 1, and ends after about 12 s of pauses. The generation check and
        // the clearing of the flag share one lock, so a request is either seen here or finds the
        // flag false and starts a new loop.
        std::lock_guard lock(m_mutex);
        if (m_generation != lastSeen) {
            lastSeen = m_generation;
            idle = kIdlePasses;
        } else if (idle <= 1) {
            if (m_session == session)
                m_loopRunning = false;
            return;
        } else {
            --idle;
        }
    }
    finish();
}

void FolderWatcher::deliver(const std::vector<FolderImportResult>& results,
                            const std::optional<QString>& warning,
                            const std::optional<QString>& unreadableNames, const QUuid& session)
{
    for (const FolderImportResult& result : results) {
        // Checked for each result because a slot connected to imported may stop or restart the
        // watcher; the remaining results are then dropped.
        if (m_session != session)
            return;
        emit imported(result.image);
        if (m_session == session && result.newScreenshotData)
            emit newScreenshot(result.image, *result.newScreenshotData);
    }
    if (m_session == session)
        emit cleanupWarningChanged(warning);
    if (m_session == session)
        emit unreadableNamesWarningChanged(unreadableNames);
}

void FolderWatcher::reportError(const QString& message, const QUuid& session)
{
    if (m_session == session)
        emit failed(message);
}

} // namespace tessary
