/*
 * Moves OCR jobs through a queue kept in the library database: a job is leased, may have its lease
 * renewed, and is then completed, failed or released, while a retry starts from an id instead of a
 * leased job. Each method holds the store's mutex for its whole run, gets the repository from
 * prepareLocked, and makes one ScreenshotRepository call inside a database write, or inside a read
 * for the counts.
 */
#include "core/library/store/ImageStore.h"

#include "core/library/OCRJob.h"
#include "core/library/database/ScreenshotRepository.h"
#include "platform/sqlite/SqliteConnectionPool.h"

namespace tessary {

std::optional<OCRJob> ImageStore::leaseNextOCRJob(Timestamp now)
{
    std::lock_guard lock(m_mutex);
    return prepareLocked().database().write(
        [&](SqliteConnection& c) { return ScreenshotRepository::leaseOCRJob(c, now, m_root); });
}

void ImageStore::renewOCRLease(const OCRJob& job, Timestamp now)
{
    std::lock_guard lock(m_mutex);
    prepareLocked().database().write(
        [&](SqliteConnection& c) { ScreenshotRepository::renewOCRLease(c, job, now); });
}

void ImageStore::releaseLeftOverOCRLeases()
{
    std::lock_guard lock(m_mutex);
    prepareLocked().database().write(
        [](SqliteConnection& c) { ScreenshotRepository::reclaimAllOCRLeases(c); });
}

void ImageStore::completeOCRJob(const OCRJob& job, const QString& text, Timestamp now)
{
    std::lock_guard lock(m_mutex);
    prepareLocked().database().write([&](SqliteConnection& c) {
        // Shares its repository call with releaseOCRJob, which passes true and no text. An empty
        // text is still passed as a value here, so it stays distinct from the nullopt of a
        // release.
        ScreenshotRepository::finishOCRJob(c, job, now, false, text, std::nullopt);
    });
}

void ImageStore::failOCRJob(const OCRJob& job, const JobFailure& failure, Timestamp now)
{
    std::lock_guard lock(m_mutex);
    prepareLocked().database().write(
        [&](SqliteConnection& c) { ScreenshotRepository::failOCRJob(c, job, now, failure); });
}

void ImageStore::releaseOCRJob(const OCRJob& job, Timestamp now)
{
    std::lock_guard lock(m_mutex);
    prepareLocked().database().write([&](SqliteConnection& c) {
        ScreenshotRepository::finishOCRJob(c, job, now, true, std::nullopt, std::nullopt);
    });
}

void ImageStore::retryOCR(const QString& id)
{
    std::lock_guard lock(m_mutex);
    prepareLocked().database().write([&](SqliteConnection& c) { ScreenshotRepository::retryOCRJob(c, id); });
}

OCRQueueStatus ImageStore::ocrQueueStatus()
{
    std::lock_guard lock(m_mutex);
    return prepareLocked().database().read(
        [](SqliteConnection& c) { return ScreenshotRepository::ocrJobCounts(c); });
}

} // namespace tessary
