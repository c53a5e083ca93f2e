/*
 * Pairs preparation of the library with one AIJob call on the database for each queue operation.
 * Writes keep m_mutex from preparation to the end of their transaction, so they follow one
 * another; reads let it go once they have the repository and then query beside other work.
 * Completing a job and replacing a summary also refold the searched text, still under the lock, so
 * no other locked operation comes between the write and the refold.
 */
#include "core/library/store/ImageStore.h"

#include "core/ai/AnalysisResult.h"
#include "core/common/Clock.h"
#include "core/common/Graphemes.h"
#include "core/library/database/ScreenshotRepository.h"
#include "core/library/store/AIJob.h"
#include "platform/sqlite/SqliteConnectionPool.h"

namespace tessary {

void ImageStore::enqueueAnalysis(const QString& connectionID, const QString& screenshotID,
                                 const QString& revisionID)
{
    std::lock_guard lock(m_mutex);
    // Read before preparation, so the job is dated when the call got the lock, however long
    // opening the library takes.
    const Timestamp now = clock().now();
    prepareLocked().database().write(
        [&](SqliteConnection& c) { AIJob::enqueue(c, connectionID, screenshotID, revisionID, now); });
}

std::optional<AIJob> ImageStore::claimNextAnalysis(const QString& connectionID, Timestamp now)
{
    std::lock_guard lock(m_mutex);
    return prepareLocked().database().write(
        [&](SqliteConnection& c) { return AIJob::claimNext(c, now, connectionID, m_root); });
}

// The reads hold the store only to prepare it, as the item reads do.
bool ImageStore::isAnalysisLeaseValid(const AIJob& job, Timestamp now)
{
    // Used after the lock is released, so the read relies on m_repository staying in place until
    // it ends.
    ScreenshotRepository* repository = nullptr;
    {
        std::lock_guard lock(m_mutex);
        repository = &prepareLocked();
    }
    // The answer can be outdated as soon as it returns; completeAnalysis therefore passes the job
    // and the time into its own transaction.
    return repository->database().read([&](SqliteConnection& c) { return AIJob::isCurrent(c, job, now); });
}

bool ImageStore::completeAnalysis(const AIJob& job, const AnalysisResult& result, const QString& provider,
                                  const QString& model, Timestamp now, bool applyMetadata)
{
    std::lock_guard lock(m_mutex);
    ScreenshotRepository& repository = prepareLocked();
    // Validation precedes the transaction, and the checked value, not the argument, is what gets
    // stored.
    const AnalysisResult checked = result.validated();
    const bool stored = repository.database().write([&](SqliteConnection& c) {
        return AIJob::complete(c, job, now, checked, provider, model, applyMetadata);
    });
    // A job that was no longer current changed no rows, so there is nothing to refold.
    if (stored)
        settleSearchText(repository);
    return stored;
}

void ImageStore::failAnalysis(const AIJob& job, const QString& text)
{
    std::lock_guard lock(m_mutex);
    prepareLocked().database().write([&](SqliteConnection& c) { AIJob::fail(c, text, job); });
}

void ImageStore::cancelAnalyses(const std::optional<QString>& revisionID)
{
    std::lock_guard lock(m_mutex);
    prepareLocked().database().write([&](SqliteConnection& c) { AIJob::cancel(c, revisionID); });
}

QHash<UuidText, QString> ImageStore::analysisStates()
{
    ScreenshotRepository* repository = nullptr;
    {
        std::lock_guard lock(m_mutex);
        repository = &prepareLocked();
    }
    return repository->database().read([](SqliteConnection& c) { return AIJob::statuses(c); });
}

AnalysisQueueCounts ImageStore::analysisCounts(const QString& connectionID)
{
    ScreenshotRepository* repository = nullptr;
    {
        std::lock_guard lock(m_mutex);
        repository = &prepareLocked();
    }
    return repository->database().read(
        [&](SqliteConnection& c) { return AIJob::queueCounts(c, connectionID); });
}

void ImageStore::updateAISummary(const QString& screenshotID, const QString& revisionID, const QString& text)
{
    std::lock_guard lock(m_mutex);
    ScreenshotRepository& repository = prepareLocked();
    // Cut by graphemes rather than UTF-16 units, so an emoji of several units is not split at the
    // limit: 1,300 characters become the first 1,200.
    const QString summary = Graphemes::prefix(text, kAISummaryLimit);
    repository.database().write(
        [&](SqliteConnection& c) { AIJob::replaceSummary(c, revisionID, summary, screenshotID); });
    // Runs even if the revision did not qualify, as the write's outcome is not passed out of the
    // lambda.
    settleSearchText(repository);
}

} // namespace tessary
