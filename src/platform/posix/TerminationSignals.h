#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace tessary {

// Turns SIGTERM and SIGINT into a signal on the main thread, so a request to end the process runs the
// normal quit flow (saving what is pending) instead of ending it on the spot. One per process.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    // Throws SystemError when the signals cannot be routed.
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

signals:
    // The signal number that arrived.
    void terminationRequested(int signalNumber);

private:
    void drain();

    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace tessary
