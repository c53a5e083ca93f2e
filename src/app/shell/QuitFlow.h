#pragma once

#include <QCoreApplication>
#include <QLatin1StringView>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>

class QMessageBox;

namespace tessary {

class ApplicationActivity;
class LibraryModel;

// Every way of quitting ends here: a quit is refused while a recording or a library operation runs;
// otherwise the pending writes are flushed and the model's background work stops before the
// application ends. A failed flush keeps the application open and says why. A request to end that comes
// from outside (a termination signal, the session ending) is not the user's choice and cannot wait for
// one: it stops and saves a recording and cancels a video export first, and open editors do not hold it.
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
        // Stops the recorder as its Stop does (a recording is saved, one not begun is cancelled); calls
        // idle once the recorder is idle again.
        std::function<void(std::function<void()> idle)> stopRecording = [](std::function<void()> idle) {
            idle();
        };
        // Whether the updater has announced an update that is still waiting to be installed.
        std::function<bool()> updateWaiting = [] { return false; };
        std::function<void()> showLibraryWindow = [] {};
        // Lets the application end; the last step of an accepted quit.
        std::function<void()> terminate = [] { QCoreApplication::exit(0); };
    };

    explicit QuitFlow(Steps steps, QObject* parent = nullptr);

    // A request to quit. A refusal is shown in a modal alert before this returns.
    Reply requestQuit();
    // A request to end from outside the application: a running recording is stopped and saved and the
    // video exports under way are cancelled; once they have ended, the quit is asked for as above, except
    // that open editors do not refuse it. Nothing happens while a quit or another such request is under way.
    void requestTermination();
    // The same, waiting (with the event loop running) until the application ends or stays; answers
    // whether it ends. For callers that must know before they return, as the session manager's.
    bool terminateAndWait();
    // The informative text of the alert that refuses a quit for that reason.
    QString refusalText(const QString& refusal) const;
    // The event loop has ended without an accepted quit: writes what is pending and stops the model's
    // work anyway, since nothing can keep the process now.
    void finishBeforeExit();

    bool quitTaskRunning() const { return m_taskRunning; }
    // Between a termination request and the quit it asks for.
    bool terminationPending() const { return m_terminationPending; }

signals:
    // The quit task ended: the application ends, or stayed open after a failed flush.
    void quitTaskEnded(bool terminating);
    // A termination request was answered: the quit task started (true) or the quit was refused (false).
    void terminationAnswered(bool quitting);

private:
    // yielding: operation names that do not hold the quit off; an outside request also goes past a
    // refusal alert still closing.
    Reply askToQuit(const QSet<QString>& yielding, bool fromOutside);
    // Asks for the quit once the recorder is idle and no video export runs.
    void terminateWhenSettled();
    void showRefusal(const QString& refusal);
    void runQuitTask();
    // Runs the event loop until the quit task ends; answers whether the application ends.
    bool waitForQuitTask();

    Steps m_steps;
    bool m_taskRunning = false;
    bool m_terminated = false;
    bool m_alertShown = false;
    QPointer<QMessageBox> m_alert;
    bool m_terminationPending = false;
    bool m_recorderStopped = false;
    QMetaObject::Connection m_settling;
};

} // namespace tessary
