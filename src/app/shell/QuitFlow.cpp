#include "app/shell/QuitFlow.h"

#include "app/model/LibraryModel.h"
#include "core/common/UserMessage.h"
#include "core/lifecycle/ApplicationActivity.h"

#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <optional>

namespace tessary {

QuitFlow::QuitFlow(Steps steps, QObject* parent)
    : QObject(parent)
    , m_steps(std::move(steps))
{}

QuitFlow::Reply QuitFlow::requestQuit()
{
    return askToQuit({}, false);
}

QuitFlow::Reply QuitFlow::askToQuit(const QSet<QString>& yielding, bool fromOutside)
{
    ApplicationActivity& activity = m_steps.activity;
    // A quit under way sends the only answer; a refusal on screen already says why it cannot.
    if (activity.isTerminating())
        return Reply::later;
    if (m_alertShown && !fromOutside)
        return Reply::cancel;

    std::optional<QString> reason;
    if (m_steps.recorderActive())
        reason = QString(ApplicationActivity::recordingRunning);
    else if (m_steps.model.feedback().busy() || m_steps.model.feedback().backingUp() ||
             m_steps.model.cleanup().cleaningLibrary())
        reason = QString(kLibraryBusy);
    if (const std::optional<QString> refusal = activity.requestQuit(reason, yielding)) {
        if (!m_alertShown)
            showRefusal(*refusal);
        return Reply::cancel;
    }
    runQuitTask();
    return Reply::later;
}

void QuitFlow::requestTermination()
{
    if (m_steps.activity.isTerminating() || m_terminationPending)
        return;
    m_terminationPending = true;
    m_recorderStopped = false;
    // A refusal shown for an earlier quit no longer stands.
    if (m_alert)
        m_alert->done(QMessageBox::Ok);
    // The export's staged movie is removed and the capture keeps its revision; waiting for the export to
    // finish instead could outlast the session.
    m_steps.model.editedRevisions().cancelVideoSaves();
    // Queued: the change comes from inside the export's own completion, where no alert may open.
    m_settling = connect(&m_steps.activity, &ApplicationActivity::changed, this,
                         &QuitFlow::terminateWhenSettled, Qt::QueuedConnection);
    QPointer<QuitFlow> self(this);
    m_steps.stopRecording([self] {
        // Goes on outside the recorder's own call, which may still be changing its state.
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (!self)
                    return;
                self->m_recorderStopped = true;
                self->terminateWhenSettled();
            },
            Qt::QueuedConnection);
    });
}

void QuitFlow::terminateWhenSettled()
{
    if (!m_terminationPending || !m_recorderStopped)
        return;
    if (m_steps.activity.operations().values().contains(QString(ApplicationActivity::editedVideoSaving)))
        return;
    disconnect(m_settling);
    m_terminationPending = false;
    // What an open editor holds is lost with the session either way.
    const QSet<QString> editors{QString(ApplicationActivity::screenshotEditorOpen),
                                QString(ApplicationActivity::videoEditorOpen)};
    const Reply reply = askToQuit(editors, true);
    emit terminationAnswered(reply == Reply::later);
}

bool QuitFlow::terminateAndWait()
{
    if (m_terminated)
        return true;
    QEventLoop loop;
    std::optional<bool> ends;
    connect(this, &QuitFlow::terminationAnswered, &loop, [&](bool quitting) {
        if (!quitting) {
            ends = false;
            loop.quit();
        }
    });
    connect(this, &QuitFlow::quitTaskEnded, &loop, [&](bool terminating) {
        ends = terminating;
        loop.quit();
    });
    requestTermination();
    if (!ends && (m_terminationPending || m_taskRunning))
        loop.exec();
    return ends.value_or(m_terminated);
}

void QuitFlow::finishBeforeExit()
{
    if (m_terminated)
        return;
    if (!m_taskRunning) {
        // Whatever would have refused the quit, the process ends now: the gate only keeps new work out.
        if (!m_steps.activity.isTerminating())
            m_steps.activity.requestQuit();
        runQuitTask();
    }
    waitForQuitTask();
}

QString QuitFlow::refusalText(const QString& refusal) const
{
    // The sentence about installing stands only when there is an update to install.
    return m_steps.updateWaiting() ? refusal + kRefusalSuffix : refusal;
}

void QuitFlow::showRefusal(const QString& refusal)
{
    QMessageBox alert(QMessageBox::Warning, QStringLiteral("Tessary"), QString(kStillInUse));
    alert.setInformativeText(refusalText(refusal));
    alert.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    m_alertShown = true;
    m_alert = &alert;
    alert.exec();
    m_alertShown = false;
}

void QuitFlow::runQuitTask()
{
    m_taskRunning = true;
    m_steps.model.detailWrites().flushPendingWrites([this](std::exception_ptr failure) {
        if (failure) {
            // Everything stays usable, and a later quit runs every check again.
            m_steps.activity.cancelQuit();
            m_steps.model.feedback().setError(kFlushFailed + userMessage(failure));
            m_steps.showLibraryWindow();
            m_taskRunning = false;
            emit quitTaskEnded(false);
            return;
        }
        m_steps.model.shutdown([this] {
            m_taskRunning = false;
            m_terminated = true;
            emit quitTaskEnded(true);
            m_steps.terminate();
        });
    });
}

bool QuitFlow::waitForQuitTask()
{
    if (!m_taskRunning)
        return m_terminated;
    QEventLoop loop;
    bool terminating = false;
    connect(this, &QuitFlow::quitTaskEnded, &loop, [&](bool ends) {
        terminating = ends;
        loop.quit();
    });
    loop.exec();
    return terminating;
}

} // namespace tessary
