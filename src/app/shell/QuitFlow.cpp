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
    ApplicationActivity& activity = m_steps.activity;
    // A quit under way sends the only answer; a refusal on screen already says why it cannot.
    if (activity.isTerminating())
        return Reply::later;
    if (m_alertShown)
        return Reply::cancel;

    std::optional<QString> reason;
    if (m_steps.recorderActive())
        reason = QString(ApplicationActivity::recordingRunning);
    else if (m_steps.model.feedback().busy() || m_steps.model.backingUp() ||
             m_steps.model.cleanup().cleaningLibrary())
        reason = QString(kLibraryBusy);
    if (const std::optional<QString> refusal = activity.requestQuit(reason)) {
        showRefusal(*refusal);
        return Reply::cancel;
    }
    runQuitTask();
    return Reply::later;
}

bool QuitFlow::quitAndWait()
{
    if (m_terminated)
        return true;
    if (requestQuit() == Reply::cancel)
        return false;
    return waitForQuitTask();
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

void QuitFlow::showRefusal(const QString& refusal)
{
    QMessageBox alert(QMessageBox::Warning, QStringLiteral("Tessary"), QString(kStillInUse));
    alert.setInformativeText(refusal + kRefusalSuffix);
    alert.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    m_alertShown = true;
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
