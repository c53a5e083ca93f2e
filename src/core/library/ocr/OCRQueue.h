#pragma once

#include "core/library/ocr/OCRJob.h"
#include "core/library/ocr/OCRService.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <thread>

namespace tessary {

class Clock;
class ImageStore;

// The background worker that reads the text of queued image revisions, one job at a time, on a
// thread of its own. The queue object lives on the thread that created it (the main thread): its
// status, its change and error callbacks and its signals are delivered there.
class OCRQueue : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds kIdlePause{1};
    static constexpr std::chrono::seconds kLeaseRenewal{30};

    explicit OCRQueue(ImageStore& store, QObject* parent = nullptr);
    OCRQueue(ImageStore& store, Clock& clock, QObject* parent = nullptr);
    // Stops the worker first.
    ~OCRQueue() override;

    // Starts the worker unless it runs already.
    void start();
    // Ends the worker and waits for it: a recognition under way finishes and its job is given back.
    void stop();
    bool isRunning() const { return m_worker.joinable(); }

    // Takes effect at the start of the worker's next cycle; a job being read is finished first.
    bool isPaused() const { return m_paused.load(); }
    void setPaused(bool paused);

    // The counts last read.
    const OCRQueueStatus& status() const { return m_status; }

    // Told after a leased job was closed (or given up), and of every error's message.
    std::function<void(const OCRJob&)> onChange;
    std::function<void(const QString&)> onError;

signals:
    void statusChanged();
    void pausedChanged();

private:
    void runWorker(std::stop_token stop);
    // Closes the job as recognition left it; answers false when nothing could be recorded.
    bool closeJob(const OCRJob& job, std::stop_token stop);
    void renewLeaseLoop(std::stop_token stop, OCRJob job);
    bool publishStatus();
    void reportError(const QString& message);

    ImageStore& m_store;
    Clock& m_clock;
    OCRService m_ocr;
    std::atomic<bool> m_paused{false};
    OCRQueueStatus m_status;
    std::jthread m_worker;
};

} // namespace tessary
