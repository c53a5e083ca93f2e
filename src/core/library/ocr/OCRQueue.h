#pragma once

#include "core/library/OCRJob.h"
#include "core/library/ocr/OCRService.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

namespace tessary {

class Clock;
class ImageStore;
template <class Job, class Result> class LeasedJobWorker;

// The background worker that reads the text of queued image revisions, one job at a time, on a
// thread of its own: the library's leased job worker over the ocr_jobs table. The queue object lives on
// the thread that created it (the main thread): its status and its signals are delivered there, by
// queued calls, so the worker never waits for them.
//
// Tesseract cannot be stopped in every phase (its page layout ignores the stop), so a stop may end
// without the worker: the worker is then abandoned. It keeps what it needs alive by itself and may
// still run, but it touches neither the store nor this object again; its job keeps its lease and is
// given back at the next start.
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
    // Asks the worker to end and calls finished on this object's thread once it has, without blocking
    // that thread; after bound a worker still running is abandoned and finished called all the same.
    void stop(std::chrono::milliseconds bound, std::function<void()> finished);
    bool isRunning() const;
    // Whether this process left a worker running; such a process ends without running the
    // destructors of static objects, which the worker may still use.
    static bool workerAbandoned();

    // A recognition under way stops at its next word and its job is given back; nothing new is leased
    // until the queue is resumed.
    bool isPaused() const;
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
    class Jobs;
    using Worker = LeasedJobWorker<OCRJob, QString>;

    // Declared before the worker, which uses them until it is destroyed.
    std::unique_ptr<Jobs> m_jobs;
    OCRQueueStatus m_status;
    std::unique_ptr<Worker> m_worker;
};

} // namespace tessary
