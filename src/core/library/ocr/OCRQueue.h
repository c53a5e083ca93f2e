#pragma once

#include "core/library/OCRJob.h"
#include "core/library/ocr/OCRService.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tessary {

class Clock;
class ImageStore;

// The background worker that reads the text of queued image revisions, one job at a time, on a
// thread of its own. The queue object lives on the thread that created it (the main thread): its
// status and its signals are delivered there, by queued calls, so the worker never waits for them.
class OCRQueue : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds kIdlePause{1};
    static constexpr std::chrono::seconds kLeaseRenewal{30};

    explicit OCRQueue(ImageStore& store, QObject* parent = nullptr);
    OCRQueue(ImageStore& store, Clock& clock, QObject* parent = nullptr);
    // With the recognition's own options (its time limit, the hook tests stop it with).
    OCRQueue(ImageStore& store, Clock& clock, OCRService::Options recognition, QObject* parent = nullptr);
    // Stops the worker first.
    ~OCRQueue() override;

    // Starts the worker unless it runs already.
    void start();
    // Ends the worker and waits for it: a recognition under way finishes and its job is given back.
    void stop();
    bool isRunning() const { return m_worker.joinable(); }

    // A recognition under way stops at its next word and its job is given back; nothing new is leased
    // until the queue is resumed.
    bool isPaused() const { return m_paused.load(); }
    void setPaused(bool paused);

    // The counts last read.
    const OCRQueueStatus& status() const { return m_status; }

signals:
    void statusChanged();
    void pausedChanged();
    // A leased job was closed (or given up).
    void jobChanged(const tessary::OCRJob& job);
    // The text a user sees for a failure of the worker; cancellations are not reported.
    void errorOccurred(const QString& message);

private:
    void runWorker(std::stop_token stop);
    // Closes the job as recognition left it; answers false when nothing could be recorded.
    bool closeJob(const OCRJob& job, std::stop_token stop);
    struct LeaseKeeper;
    bool publishStatus();
    void reportError(const QString& message);

    ImageStore& m_store;
    Clock& m_clock;
    OCRService m_ocr;
    std::atomic<bool> m_paused{false};
    // Stops the recognition under way, when there is one; guarded by m_jobMutex.
    std::mutex m_jobMutex;
    std::stop_source* m_currentJob = nullptr;
    OCRQueueStatus m_status;
    std::jthread m_worker;
};

} // namespace tessary
