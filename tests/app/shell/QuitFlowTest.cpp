/*
 * Tests how the application ends: a quit is either refused with a reason, or it writes pending
 * edits, shuts the model down and then ends once. The fixture puts the quit flow on a real model
 * and library, and replaces the recorder, the library window and the end of the process with flags
 * and counters. A title edit waits in the writer until the test calls endPause, which holds an
 * accepted quit half done for as long as a test needs. Refusals open modal alerts, which
 * answeringAlerts clicks away and reports. Termination signals enter the same flow, but can wait
 * for a recording or an export first.
 */
#include "app/shell/QuitFlow.h"

#include "app/model/LibraryModelFixture.h"
#include "core/common/UserMessage.h"
#include "core/recording/RecordingSession.h"
#include "core/update/UpdateController.h"
#include "platform/common/Error.h"
#include "platform/posix/TerminationSignals.h"
#include "support/MovieFixtures.h"
#include "support/QtPrinting.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTimer>
#include <csignal>

using namespace tessary;
using namespace tessary::test;

namespace {

constexpr double kDay = 86400;

// The words of one alert, copied out because the box is closed by the time a test compares them.
struct Alert {
    QString text{};
    QString informativeText{};
    QStringList buttons{};
};

// A quit flow over a real model on a real library; the application's end is counted, not performed.
class QuitFlowTest : public LibraryModelFixture {
protected:
    // The library is filled before the model is made and started, so the model begins with the
    // capture already stored.
    void SetUp() override
    {
        capture = addCapture(kStart + -kDay, QStringLiteral("Receipt"));
        markRecognised();
        // The trigger is harmless while this table is empty. With one row in it, updates of a
        // title abort with "disk full"; deleting the row lets them through again. Tests can so
        // switch a failing disk on and off.
        execute(QStringLiteral("CREATE TABLE write_refusals(reason TEXT)"));
        execute(
            QStringLiteral("CREATE TRIGGER refuse_writes BEFORE UPDATE OF title ON screenshots WHEN "
                           "EXISTS (SELECT 1 FROM write_refusals) BEGIN SELECT RAISE(ABORT, 'disk full'); "
                           "END"));
        model = makeModel();
        start(*model);
        // The callbacks read the fixture's members when they are called, so a test can change the
        // recorder's state in the middle of a quit.
        flow = std::make_unique<QuitFlow>(
            QuitFlow::Steps{.activity = activity,
                            .model = *model,
                            .recorderActive = [this] { return recording; },
                            // The recorder stays in its phase until the test lets it end.
                            .stopRecording =
                                [this](std::function<void()> idle) {
                                    // Requests are counted even when nothing records. In that case
                                    // the callback runs at once; otherwise it is kept, and the
                                    // flow hears nothing until finishRecording.
                                    ++stopsAsked;
                                    if (recording)
                                        recorderIdle = std::move(idle);
                                    else
                                        idle();
                                },
                            .updateWaiting = [this] { return updates.pendingVersion().has_value(); },
                            .showLibraryWindow = [this] { ++libraryShown; },
                            .terminate = [this] { ++terminated; }});
    }

    // The recording the recorder was saving has been stored.
    void finishRecording()
    {
        // Cleared before the callback runs, so that the flow finds no active recording if it asks
        // again from inside it.
        recording = false;
        // The slot is emptied before the call, so a second finishRecording calls nothing and a
        // callback stored during the call is not lost.
        if (recorderIdle)
            std::exchange(recorderIdle, nullptr)();
    }

    void retitle(const QString& title)
    {
        // The edit goes through the model, as one made in the window would, and so waits in the
        // metadata writer instead of reaching the database directly.
        model->updateItem(*model->item(capture.id), [&](LibraryItem& item) { item.title = title; });
    }
    // Reads through the seeding store and not the model, whose item already carries the new title
    // before it is written.
    QString storedTitle() { return seed().loadImage(capture.id)->title; }

    // Runs work while answering each modal alert it shows with the alert's first button; answers them.
    static QList<Alert> answeringAlerts(const std::function<void()>& work)
    {
        QList<Alert> alerts;
        // Local on purpose: alerts are answered only while work runs.
        QTimer timer;
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible())
                return;
            // The texts are read before the click, which closes the box.
            Alert alert{.text = box->text(), .informativeText = box->informativeText()};
            for (QAbstractButton* button : box->buttons())
                alert.buttons.append(button->text());
            alerts.append(alert);
            box->buttons().first()->click();
        });
        // Has to run before work starts, because an alert blocks inside work; its nested event
        // loop still delivers these ticks.
        timer.start();
        work();
        return alerts;
    }

    StoredImage capture;
    std::unique_ptr<LibraryModel> model;
    UpdateController updates{UpdateController::Environment{.activity = &activity}};
    // Declared after the model and the update controller it draws on, so it is destroyed before
    // them.
    std::unique_ptr<QuitFlow> flow;
    bool recording = false;
    int stopsAsked = 0;
    // Holds a callback only while a stop request waits for the recording to end.
    std::function<void()> recorderIdle;
    int libraryShown = 0;
    // A count and not a flag, so that ending twice would show.
    int terminated = 0;
};

} // namespace

TEST_F(QuitFlowTest, AQuitWhileSomethingRunsIsRefusedWithItsReasonAndChangesNothing)
{
    const struct {
        const char* name;
        std::function<void()> arrange;
        QString reason;
    } cases[] = {
        {"recording", [&] { recording = true; },
         QStringLiteral("Finish or cancel the recording before quitting.")},
        {"busy", [&] { model->feedback().setBusy(true); },
         QStringLiteral("Wait for the library operation to finish.")},
        {"backing up", [&] { model->feedback().setBackingUp(true); },
         QStringLiteral("Wait for the library operation to finish.")},
        {"cleaning", [&] { model->cleanup().setCleaningLibrary(true); },
         QStringLiteral("Wait for the library operation to finish.")},
        // With both editors open the first name in text order is shown.
        {"editors",
         [&] {
             // The video editor is begun first, so an answer that went by starting order would
             // name the wrong editor.
             activity.beginOperation(QString(ApplicationActivity::videoEditorOpen));
             activity.beginOperation(QString(ApplicationActivity::screenshotEditorOpen));
         },
         QStringLiteral("Save or close the screenshot editor before quitting.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Whatever an earlier case arranged is undone first, so that the reason shown belongs to
        // the current case alone.
        recording = false;
        model->feedback().setBusy(false);
        model->feedback().setBackingUp(false);
        model->cleanup().setCleaningLibrary(false);
        for (const QUuid& key : activity.operations().keys())
            activity.endOperation(key);
        c.arrange();
        // Gives each refused quit an edit that it could have flushed or lost. The last case leaves
        // "Edited while editors", the title expected after the loop.
        retitle(QStringLiteral("Edited while %1").arg(QLatin1StringView(c.name)));

        QuitFlow::Reply reply{};
        // The reply is set when this returns, because requestQuit does not come back before its
        // alert is answered.
        const QList<Alert> alerts = answeringAlerts([&] { reply = flow->requestQuit(); });
        EXPECT_EQ(reply, QuitFlow::Reply::cancel);
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_EQ(alerts[0].text, QStringLiteral("Tessary is still in use"));
        EXPECT_EQ(alerts[0].informativeText, c.reason) << "no update waits";
        EXPECT_EQ(alerts[0].buttons, QStringList{QStringLiteral("OK")});
        EXPECT_FALSE(activity.isTerminating());
        EXPECT_FALSE(flow->quitTaskRunning());
    }
    // The edits go on being written as usual; nothing ended.
    endPause(DetailWrites::kMetadataWriteDelay, 1);
    EXPECT_TRUE(waitUntil([&] { return !model->detailWrites().writingMetadata(); }));
    EXPECT_EQ(storedTitle(), "Edited while editors");
    EXPECT_EQ(terminated, 0);
    // An accepted quit stops this queue, so its running shows that the model was left alone.
    EXPECT_TRUE(model->ocrQueue().isRunning());
}

TEST_F(QuitFlowTest, TheRefusalSpeaksOfInstallingOnlyWhileAnUpdateWaits)
{
    // Stays set throughout, so the refusals share one reason and differ only in the sentence about
    // the update.
    recording = true;
    const QString reason = QStringLiteral("Finish or cancel the recording before quitting.");
    const QString withUpdate = reason + QStringLiteral(" Then quit or restart to install the update.");
    const auto refusal = [&] {
        const QList<Alert> alerts = answeringAlerts([&] { flow->requestQuit(); });
        // When there is not exactly one alert, their number stands in for the reason, and the
        // failed comparison then says what happened.
        return alerts.size() == 1 ? alerts[0].informativeText
                                  : QStringLiteral("%1 alerts").arg(alerts.size());
    };
    EXPECT_EQ(refusal(), reason);
    updates.noteUpdateAvailable({.version = QStringLiteral("210"), .displayVersion = QStringLiteral("2.1")});
    EXPECT_EQ(refusal(), withUpdate);
    // A later check that ends well leaves the update waiting.
    updates.noteCycleFinished(nullptr);
    EXPECT_EQ(refusal(), withUpdate);
    // The end of the update flow, unlike the end of a check, clears the waiting version, so the
    // next refusal is back to the plain reason.
    updates.noteUpdateFlowFinished();
    EXPECT_EQ(refusal(), reason);
}

TEST_F(QuitFlowTest, AnAcceptedQuitWritesThePendingEditThenStopsTheModelThenEndsOnce)
{
    retitle(QStringLiteral("Renamed"));
    QuitFlow::Reply reply{};
    QList<Alert> alerts = answeringAlerts([&] { reply = flow->requestQuit(); });
    // The request only starts the work; the end is called after the flush, not before the reply is
    // given.
    EXPECT_EQ(reply, QuitFlow::Reply::later);
    EXPECT_TRUE(activity.isTerminating());
    EXPECT_EQ(terminated, 0) << "the writer still waits for its pause";

    // A second request while the flush runs shows nothing and starts nothing.
    alerts += answeringAlerts([&] {
        reply = flow->requestQuit();
        // Gives a wrongly started second flush the chance to show itself before the checks.
        QCoreApplication::processEvents();
    });
    EXPECT_EQ(reply, QuitFlow::Reply::later);

    endPause(DetailWrites::kMetadataWriteDelay, 1);
    ASSERT_TRUE(waitUntil([&] { return terminated > 0; }));
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_EQ(storedTitle(), "Renamed");
    EXPECT_FALSE(model->ocrQueue().isRunning()) << "the model shut down before the end";
    // The wait above stops at the first end. Handling the remaining events lets a second one
    // arrive before the count is compared with 1.
    QCoreApplication::processEvents();
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(libraryShown, 0);
}

TEST_F(QuitFlowTest, AFailedFlushKeepsTheApplicationOpenAndALaterQuitTriesAgain)
{
    // From here on title writes fail.
    execute(QStringLiteral("INSERT INTO write_refusals VALUES ('full')"));
    retitle(QStringLiteral("Renamed"));
    endPause(DetailWrites::kMetadataWriteDelay, 1);
    ASSERT_TRUE(waitUntil([&] { return !model->detailWrites().writingMetadata(); }));
    // The write has failed before any quit is asked for, so the flush has to take up an edit that
    // is no longer waiting but recorded as failed.
    ASSERT_EQ(model->detailWrites().failedMetadata().size(), 1);

    // The test ends no pause between this request and the end of the flush: the failed edit is
    // tried again without one, unlike the new edit further down.
    EXPECT_EQ(flow->requestQuit(), QuitFlow::Reply::later);
    ASSERT_TRUE(waitUntil([&] { return !flow->quitTaskRunning(); }));
    EXPECT_EQ(terminated, 0);
    EXPECT_FALSE(activity.isTerminating()) << "the menu and the operations work again";
    const QString error = model->feedback().error().value_or(QString());
    // Only the opening words and the cause are fixed; the database layer may put words of its own
    // between them.
    EXPECT_TRUE(error.startsWith(QStringLiteral("Could not finish saving. Tessary stayed open: ")))
        << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("disk full"))) << error.toStdString();
    EXPECT_EQ(libraryShown, 1);
    EXPECT_TRUE(model->ocrQueue().isRunning()) << "nothing was shut down";
    // The trigger aborted the update, so the old title stands.
    EXPECT_EQ(storedTitle(), "Receipt");

    // Edits are taken again, and the next quit writes everything.
    retitle(QStringLiteral("Renamed again"));
    execute(QStringLiteral("DELETE FROM write_refusals"));
    EXPECT_EQ(flow->requestQuit(), QuitFlow::Reply::later);
    endPause(DetailWrites::kMetadataWriteDelay, 2);
    // The count includes the failed attempt, which must have added nothing to it.
    ASSERT_TRUE(waitUntil([&] { return terminated == 1; }));
    EXPECT_EQ(storedTitle(), "Renamed again");
    // A later successful write also clears the record of the earlier failure.
    EXPECT_TRUE(model->detailWrites().failedMetadata().isEmpty());
}

TEST_F(QuitFlowTest, ATerminationSignalRightAfterARenameEndsOnlyOnceTheTitleIsStored)
{
    // Has to exist before the signal is raised; the default action of SIGTERM would end the test
    // process.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::terminationRequested, flow.get(),
                     &QuitFlow::requestTermination);
    retitle(QStringLiteral("Renamed"));
    ASSERT_EQ(::raise(SIGTERM), 0);
    // The signal reaches the flow by way of the event loop, so its effect is awaited and not
    // expected as soon as raise returns.
    ASSERT_TRUE(waitUntil([&] { return activity.isTerminating(); }));
    endPause(DetailWrites::kMetadataWriteDelay, 1);
    ASSERT_TRUE(waitUntil([&] { return terminated > 0; }));

    // What a new process would read.
    model.reset();
    ImageStore::Options options;
    options.databasePath = databasePath();
    options.clock = &clock;
    // A second store on the same database and folder, with nothing carried over from the first
    // one's memory, shows what has really reached the disk.
    ImageStore reopened(imageRoot(), std::move(options));
    EXPECT_EQ(reopened.loadImage(capture.id)->title, "Renamed");
}

TEST_F(QuitFlowTest, TerminateAndWaitAnswersWhetherTheApplicationEnds)
{
    model->feedback().setBusy(true);
    bool ends = true;
    const QList<Alert> alerts = answeringAlerts([&] { ends = flow->terminateAndWait(); });
    EXPECT_FALSE(ends);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].informativeText, QStringLiteral("Wait for the library operation to finish."));

    // A recording is saved first; the answer waits for the quit that follows.
    model->feedback().setBusy(false);
    recording = true;
    retitle(QStringLiteral("Renamed"));
    // Both timers are queued before terminateAndWait blocks, and fire in the event loop it runs:
    // first the recording ends, then the writer's pause. Without them the call would have nothing
    // to wake it.
    QTimer::singleShot(0, [&] { finishRecording(); });
    QTimer::singleShot(0, [&] { endPause(DetailWrites::kMetadataWriteDelay, 1); });
    EXPECT_TRUE(flow->terminateAndWait());
    // One request from each of the two calls: the first was answered at once because nothing was
    // recording, the second waited for the recording.
    EXPECT_EQ(stopsAsked, 2);
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(storedTitle(), "Renamed");
}

TEST_F(QuitFlowTest, ATerminationDuringARecordingQuitsOnceItIsSavedAndOpenEditorsDoNotHoldIt)
{
    TerminationSignals termination;
    // Tells when the second signal has been delivered; stopsAsked cannot, since it has to stay at
    // 1.
    int signalsSeen = 0;
    QObject::connect(&termination, &TerminationSignals::terminationRequested, flow.get(),
                     &QuitFlow::requestTermination);
    QObject::connect(&termination, &TerminationSignals::terminationRequested, [&] { ++signalsSeen; });
    recording = true;
    // What an open editor holds goes with the session either way.
    activity.beginOperation(QString(ApplicationActivity::videoEditorOpen));
    activity.beginOperation(QString(ApplicationActivity::screenshotEditorOpen));
    retitle(QStringLiteral("Renamed"));

    QList<Alert> alerts = answeringAlerts([&] {
        ASSERT_EQ(::raise(SIGTERM), 0);
        ASSERT_TRUE(waitUntil([&] { return stopsAsked == 1; }));
        // A second request while the recording is being saved asks for nothing more.
        ASSERT_EQ(::raise(SIGINT), 0);
        ASSERT_TRUE(waitUntil([&] { return signalsSeen == 2; }));
        QCoreApplication::processEvents();
    });
    EXPECT_EQ(stopsAsked, 1);
    EXPECT_FALSE(activity.isTerminating()) << "the save still goes into the library";
    EXPECT_FALSE(flow->quitTaskRunning());
    // Pending means asked for but still held back by the recording; isTerminating turns true only
    // when the quit itself goes ahead.
    EXPECT_TRUE(flow->terminationPending());

    alerts += answeringAlerts([&] {
        finishRecording();
        ASSERT_TRUE(waitUntil([&] { return activity.isTerminating(); }));
        endPause(DetailWrites::kMetadataWriteDelay, 1);
        ASSERT_TRUE(waitUntil([&] { return terminated > 0; }));
    });
    // Both editors are still open here. They would refuse a quit asked for by the user, but a
    // termination passes over them without an alert.
    EXPECT_TRUE(alerts.isEmpty()) << alerts.value(0).informativeText.toStdString();
    EXPECT_EQ(storedTitle(), "Renamed");
    QCoreApplication::processEvents();
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(stopsAsked, 1);
}

TEST_F(QuitFlowTest, ATerminationStillWaitsForOtherOperationsAndClosesARefusalAlreadyShown)
{
    // The user's quit during a recording is refused as before; the alert is still open when the
    // session ends.
    recording = true;
    // Stays open to the end of the test, so the refusal further down has to name the library
    // operation and not this editor, and the last termination has to succeed in spite of it.
    activity.beginOperation(QString(ApplicationActivity::videoEditorOpen));
    QList<Alert> shown;
    bool stillOpen = false;
    // The outer timer fires in the alert's own event loop, and the inner one leaves the box 50 ms
    // to appear.
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(50, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            stillOpen = box != nullptr && box->isVisible();
            if (box)
                shown.append({.text = box->text(), .informativeText = box->informativeText()});
            // No button is clicked in this test for the first alert: the termination itself has to
            // close the box, or requestQuit below would not return.
            flow->requestTermination();
        });
    });
    EXPECT_EQ(flow->requestQuit(), QuitFlow::Reply::cancel);
    EXPECT_TRUE(stillOpen);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].informativeText, QStringLiteral("Finish or cancel the recording before quitting."));

    // A library operation is not the session's to cut off: the termination is refused for it.
    const QUuid operation = *activity.beginOperation(QString(ApplicationActivity::libraryOperation));
    const QList<Alert> refused = answeringAlerts([&] {
        finishRecording();
        // The refusal ends the pending state, and that is how the test knows that the flow has
        // finished with this termination.
        ASSERT_TRUE(waitUntil([&] { return !flow->terminationPending(); }));
    });
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused[0].informativeText, QStringLiteral("Wait for the library operation to finish."));
    EXPECT_FALSE(activity.isTerminating());
    activity.endOperation(operation);

    // A later termination is answered afresh.
    QTimer::singleShot(0, [&] { endPause(DetailWrites::kMetadataWriteDelay, 1); });
    // The edit may follow the timer above, because the timer cannot fire before terminateAndWait
    // runs the event loop, and by then the edit is waiting.
    retitle(QStringLiteral("Renamed"));
    EXPECT_TRUE(flow->terminateAndWait());
    EXPECT_EQ(terminated, 1);
}

TEST_F(QuitFlowTest, AnEventLoopEndingWithoutAQuitStillWritesWhatIsPending)
{
    // Nothing can hold the process now, not even a running operation.
    activity.beginOperation(QString(ApplicationActivity::libraryOperation));
    retitle(QStringLiteral("Renamed"));
    QTimer::singleShot(0, [&] { endPause(DetailWrites::kMetadataWriteDelay, 1); });
    // Returns only when the work is done, so the checks below need no wait. The timer queued
    // before it ends the writer's pause from inside.
    flow->finishBeforeExit();
    EXPECT_EQ(storedTitle(), "Renamed");
    EXPECT_FALSE(model->ocrQueue().isRunning());
    // The end is still called once, although the running operation would have refused an ordinary
    // quit.
    EXPECT_EQ(terminated, 1);
}

namespace {

// A file that cannot be opened reads as empty, like an empty file. A caller comparing two reads
// has to check first that one of them holds something.
QByteArray bytesOfFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The same, with a recording in the library whose edit is being saved.
class QuitFlowVideoExportTest : public QuitFlowTest {
protected:
    void SetUp() override
    {
        // The session names the file a recorder would write to. A three-second movie is put there
        // and then taken into the library like a finished recording.
        const RecordingSession session = seed().beginRecording(false, false, std::nullopt);
        movies::writeMovie(session.url.toLocalFile(), {.size = {160, 120}, .seconds = 3});
        movie = seed().saveRecording(session);
        // Runs last, because it starts the model, which should find the movie already stored.
        QuitFlowTest::SetUp();
    }

    // A folder that does not exist gives an empty list, just as an empty one does.
    QStringList filesIn(const QString& folder) const
    {
        return QDir(imageRoot() + QLatin1Char('/') + folder).entryList(QDir::Files);
    }

    // The state before the export; its revision and file are what the test compares with
    // afterwards.
    StoredImage movie;
};

} // namespace

TEST_F(QuitFlowVideoExportTest, ATerminationDuringAnExportCancelsItKeepsTheOriginalAndQuits)
{
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::terminationRequested, flow.get(),
                     &QuitFlow::requestTermination);
    const QByteArray original = bytesOfFile(movie.url.toString());
    ASSERT_FALSE(original.isEmpty());
    // The editor the export was started from stays open while it runs.
    activity.beginOperation(QString(ApplicationActivity::videoEditorOpen));
    // A rename waiting for the writer's pause holds the export back until the test ends the pause.
    retitle(QStringLiteral("Renamed"));
    // If the rename were already written, nothing would hold the export back, and it might finish
    // before the signal.
    ASSERT_TRUE(model->detailWrites().writingMetadata());

    // Three states: no value while the export runs, a null pointer once it has succeeded, and an
    // exception when it failed or was cancelled.
    std::optional<std::exception_ptr> answer;
    // Cuts the movie from three seconds to two, so that there is a real edit to export.
    model->editedRevisions().saveEditedVideo(*model->item(movie.id),
                                             {.start = 1, .end = 3, .cuts = {}, .crop = {}},
                                             [&](std::exception_ptr failure) { answer = failure; });
    const QList<Alert> alerts = answeringAlerts([&] {
        ASSERT_EQ(::raise(SIGTERM), 0);
        ASSERT_TRUE(waitUntil([&] { return flow->terminationPending(); }));
        EXPECT_FALSE(activity.isTerminating()) << "the export is still to end";
        // Lets the rename be written and so releases the export, which is then found cancelled
        // instead of running to its end.
        endPause(DetailWrites::kMetadataWriteDelay, 1);
        ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
        ASSERT_TRUE(waitUntil([&] { return terminated > 0; }));
    });
    EXPECT_TRUE(alerts.isEmpty()) << alerts.value(0).informativeText.toStdString();
    // Checked before the rethrow, which requires a pointer that is not null.
    ASSERT_NE(*answer, nullptr) << "the export ran to its end";
    EXPECT_THROW(std::rethrow_exception(*answer), CancelledError);
    EXPECT_TRUE(userMessage(*answer).isEmpty()) << "a cancellation shows nothing";

    // Nothing half-written: no new revision, no staged movie or journal, the original as it was.
    model.reset();
    // Read after the model is gone, so no work of its own can still change the result.
    const StoredImage after = *seed().loadImage(movie.id);
    EXPECT_EQ(after.revisionID, movie.revisionID);
    EXPECT_EQ(after.url, movie.url);
    EXPECT_TRUE(filesIn(QStringLiteral("Revisions")).isEmpty())
        << filesIn(QStringLiteral("Revisions")).join(' ').toStdString();
    EXPECT_TRUE(filesIn(QStringLiteral("Staging")).isEmpty())
        << filesIn(QStringLiteral("Staging")).join(' ').toStdString();
    EXPECT_EQ(bytesOfFile(movie.url.toString()), original);
    // The cancellation reaches the export only; the rename that was waiting beside it is still
    // written.
    EXPECT_EQ(storedTitle(), "Renamed");
}
