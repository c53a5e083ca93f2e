#pragma once

#include <QCoreApplication>
#include <QLatin1StringView>
#include <QObject>
#include <QString>
#include <functional>

namespace tessary {

class ApplicationActivity;
class LibraryModel;

// Every way of quitting ends here: a quit is refused while a recording or a library operation runs;
// otherwise the pending writes are flushed and the model's background work stops before the
// application ends. A failed flush keeps the application open and says why.
class QuitFlow : public QObject {
    Q_OBJECT

public:
    static constexpr QLatin1StringView kStillInUse{"Tessary is still in use"};
    static constexpr QLatin1StringView kRefusalSuffix{" Then quit or restart to install the update."};
    static constexpr QLatin1StringView kLibraryBusy{"Wait for the library operation to finish."};
    static constexpr QLatin1StringView kFlushFailed{"Could not finish saving. Tessary stayed open: "};

    // The answer to a request to quit: the application stays, or the answer follows when the quit
    // task ends (by terminate, or by staying open after a failed flush).
    enum class Reply { cancel, later };

    struct Steps {
        ApplicationActivity& activity;
        LibraryModel& model;
        // Whether the recorder is in any phase but idle.
        std::function<bool()> recorderActive = [] { return false; };
        std::function<void()> showLibraryWindow = [] {};
        // Lets the application end; the last step of an accepted quit.
        std::function<void()> terminate = [] { QCoreApplication::exit(0); };
    };

    explicit QuitFlow(Steps steps, QObject* parent = nullptr);

    // A request to quit. A refusal is shown in a modal alert before this returns.
    Reply requestQuit();
    // The same, waiting (with the event loop running) for the quit task; answers whether the
    // application ends. For callers that must know before they return, as the session manager's.
    bool quitAndWait();
    // The event loop has ended without an accepted quit: writes what is pending and stops the model's
    // work anyway, since nothing can keep the process now.
    void finishBeforeExit();

    bool quitTaskRunning() const { return m_taskRunning; }

signals:
    // The quit task ended: the application ends, or stayed open after a failed flush.
    void quitTaskEnded(bool terminating);

private:
    void showRefusal(const QString& refusal);
    void runQuitTask();
    // Runs the event loop until the quit task ends; answers whether the application ends.
    bool waitForQuitTask();

    Steps m_steps;
    bool m_taskRunning = false;
    bool m_terminated = false;
    bool m_alertShown = false;
};

} // namespace tessary
