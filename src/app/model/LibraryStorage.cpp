#include "app/model/LibraryStorage.h"

#include "app/model/LibraryFeedback.h"
#include "app/model/LibraryUnavailableError.h"
#include "core/common/AtomicFile.h"
#include "core/common/UserMessage.h"
#include "core/library/ocr/OCRQueue.h"
#include "core/library/store/ImageStore.h"
#include "platform/common/Error.h"
#include "platform/posix/ThreadPriority.h"

#include <QFileInfo>

#include <algorithm>

namespace tessary {

LibraryStorage::LibraryStorage(LibraryLocations locations, Clock& clock, MovieRoles movies,
                               Checkpoints checkpoints)
    : m_locations(std::move(locations))
{
    ImageStore::Options storeOptions;
    storeOptions.databasePath = m_locations.databasePath;
    storeOptions.clock = &clock;
    storeOptions.movieReader = movies.reader;
    storeOptions.movieEditor = movies.editor;
    storeOptions.videoEditPhaseObserver = std::move(checkpoints.videoEdit);
    storeOptions.cleanupPhaseObserver = std::move(checkpoints.cleanup);
    m_store = std::make_unique<ImageStore>(m_locations.imageRoot, std::move(storeOptions));
    m_ocrQueue = std::make_unique<OCRQueue>(*m_store, clock);
    m_executor = std::make_unique<SerialExecutor>();
    m_searchExecutor = std::make_unique<SerialExecutor>();
    m_longWork = std::make_unique<SerialExecutor>();
    // The export's encoder starts its threads from here and they take its priority, so the captures and
    // searches a user waits for meanwhile are not slowed by sharing the processor with it.
    m_longWork->post([] { ThreadPriority::lowerForBackgroundWork(); });
}

LibraryStorage::~LibraryStorage()
{
    // The long work ends first, handing its last steps to the executor; work the executor runs after that
    // does its long steps itself.
    std::unique_ptr<SerialExecutor> longWork;
    {
        const std::lock_guard lock(m_longWorkLock);
        longWork = std::move(m_longWork);
    }
    longWork.reset();
}

void LibraryStorage::setStorageUsage(std::optional<LibraryStorageUsage> usage)
{
    if (m_storageUsage == usage)
        return;
    m_storageUsage = std::move(usage);
    emit storageUsageChanged();
}

void LibraryStorage::refreshStorageUsage(LibraryFeedback& feedback, std::function<void()> done)
{
    onStore(
        this, [](ImageStore& store) { return store.storageUsage(); },
        [this, &feedback, done = std::move(done)](Outcome<LibraryStorageUsage> usage) {
            try {
                setStorageUsage(usage.value());
            } catch (...) {
                feedback.setError(currentUserMessage());
            }
            if (done)
                done();
        });
}

ImageStore& LibraryStorage::availableStore()
{
    ImageStore& store = *m_store;
    if (store.isPrepared() || m_locations.profiling)
        return store;
    if (m_locations.restored) {
        // A restored library on a drive that is not there must not be replaced by a new, empty one.
        if (!QFileInfo(m_locations.imageRoot).isDir() || !QFileInfo::exists(m_locations.databasePath))
            throw LibraryUnavailableError(m_locations.imageRoot);
    } else {
        // Made private from the start; a failure shows when the store opens its database there.
        try {
            AtomicFile::createDirectories(QFileInfo(m_locations.databasePath).absolutePath());
        } catch (const SystemError&) {
        }
    }
    return store;
}

std::uint64_t LibraryStorage::lastOrdered()
{
    const std::lock_guard lock(m_orderLock);
    return m_queued;
}

void LibraryStorage::postOrdered(SerialExecutor::Task task)
{
    const std::lock_guard order(m_orderLock);
    const std::uint64_t ticket = ++m_queued;
    m_executor->post([this, ticket, task = std::move(task)]() mutable {
        const Finished finished{*this, ticket};
        task();
    });
}

void LibraryStorage::postLong(SerialExecutor::Task task)
{
    {
        const std::lock_guard lock(m_longWorkLock);
        if (m_longWork) {
            m_longWork->post(std::move(task));
            return;
        }
    }
    task();
}

void LibraryStorage::finish(std::uint64_t ticket)
{
    {
        const std::lock_guard lock(m_orderLock);
        m_finished = std::max(m_finished, ticket);
    }
    m_orderFinished.notify_all();
}

void LibraryStorage::waitUntilFinished(std::uint64_t ticket)
{
    std::unique_lock lock(m_orderLock);
    m_orderFinished.wait(lock, [&] { return m_finished >= ticket; });
}

} // namespace tessary
