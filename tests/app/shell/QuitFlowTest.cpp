#include "app/shell/QuitFlow.h"

#include "app/model/LibraryModelFixture.h"
#include "platform/posix/TerminationSignals.h"
#include "support/QtPrinting.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <csignal>

using namespace tessary;
using namespace tessary::test;

namespace {

constexpr double kDay = 86400;

struct Alert {
    QString text{};
    QString informativeText{};
    QStringList buttons{};
};

// A quit flow over a real model on a real library; the application's end is counted, not performed.
class QuitFlowTest : public LibraryModelFixture {
protected:
    void SetUp() override
    {
        capture = addCapture(kStart + -kDay, QStringLiteral("Receipt"));
        markRecognised();
        execute(QStringLiteral("CREATE TABLE write_refusals(reason TEXT)"));
        execute(
            QStringLiteral("CREATE TRIGGER refuse_writes BEFORE UPDATE OF title ON screenshots WHEN "
                           "EXISTS (SELECT 1 FROM write_refusals) BEGIN SELECT RAISE(ABORT, 'disk full'); "
                           "END"));
        model = makeModel();
        start(*model);
        flow = std::make_unique<QuitFlow>(QuitFlow::Steps{.activity = activity,
                                                          .model = *model,
                                                          .recorderActive = [this] { return recording; },
                                                          .showLibraryWindow = [this] { ++libraryShown; },
                                                          .terminate = [this] { ++terminated; }});
    }

    void retitle(const QString& title)
    {
        model->updateItem(*model->item(capture.id), [&](LibraryItem& item) { item.title = title; });
    }
    QString storedTitle() { return seed().loadImage(capture.id)->title; }

    // Runs work while answering each modal alert it shows with the alert's first button; answers them.
    static QList<Alert> answeringAlerts(const std::function<void()>& work)
    {
        QList<Alert> alerts;
        QTimer timer;
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible())
                return;
            Alert alert{.text = box->text(), .informativeText = box->informativeText()};
            for (QAbstractButton* button : box->buttons())
                alert.buttons.append(button->text());
            alerts.append(alert);
            box->buttons().first()->click();
        });
        timer.start();
        work();
        return alerts;
    }

    StoredImage capture;
    std::unique_ptr<LibraryModel> model;
    std::unique_ptr<QuitFlow> flow;
    bool recording = false;
    int libraryShown = 0;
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
        {"backing up", [&] { model->setBackingUp(true); },
         QStringLiteral("Wait for the library operation to finish.")},
        {"cleaning", [&] { model->cleanup().setCleaningLibrary(true); },
         QStringLiteral("Wait for the library operation to finish.")},
        // With both editors open the first name in text order is shown.
        {"editors",
         [&] {
             activity.beginOperation(QString(ApplicationActivity::videoEditorOpen));
             activity.beginOperation(QString(ApplicationActivity::screenshotEditorOpen));
         },
         QStringLiteral("Save or close the screenshot editor before quitting.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recording = false;
        model->feedback().setBusy(false);
        model->setBackingUp(false);
        model->cleanup().setCleaningLibrary(false);
        for (const QUuid& key : activity.operations().keys())
            activity.endOperation(key);
        c.arrange();
        retitle(QStringLiteral("Edited while %1").arg(QLatin1StringView(c.name)));

        QuitFlow::Reply reply{};
        const QList<Alert> alerts = answeringAlerts([&] { reply = flow->requestQuit(); });
        EXPECT_EQ(reply, QuitFlow::Reply::cancel);
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_EQ(alerts[0].text, QStringLiteral("Tessary is still in use"));
        EXPECT_EQ(alerts[0].informativeText,
                  c.reason + QStringLiteral(" Then quit or restart to install the update."));
        EXPECT_EQ(alerts[0].buttons, QStringList{QStringLiteral("OK")});
        EXPECT_FALSE(activity.isTerminating());
        EXPECT_FALSE(flow->quitTaskRunning());
    }
    // The edits go on being written as usual; nothing ended.
    endPause(DetailWrites::kMetadataWriteDelay, 1);
    EXPECT_TRUE(waitUntil([&] { return !model->detailWrites().writingMetadata(); }));
    EXPECT_EQ(storedTitle(), "Edited while editors");
    EXPECT_EQ(terminated, 0);
    EXPECT_TRUE(model->ocrQueue().isRunning());
}

TEST_F(QuitFlowTest, AnAcceptedQuitWritesThePendingEditThenStopsTheModelThenEndsOnce)
{
    retitle(QStringLiteral("Renamed"));
    QuitFlow::Reply reply{};
    QList<Alert> alerts = answeringAlerts([&] { reply = flow->requestQuit(); });
    EXPECT_EQ(reply, QuitFlow::Reply::later);
    EXPECT_TRUE(activity.isTerminating());
    EXPECT_EQ(terminated, 0) << "the writer still waits for its pause";

    // A second request while the flush runs shows nothing and starts nothing.
    alerts += answeringAlerts([&] {
        reply = flow->requestQuit();
        QCoreApplication::processEvents();
    });
    EXPECT_EQ(reply, QuitFlow::Reply::later);

    endPause(DetailWrites::kMetadataWriteDelay, 1);
    ASSERT_TRUE(waitUntil([&] { return terminated > 0; }));
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_EQ(storedTitle(), "Renamed");
    EXPECT_FALSE(model->ocrQueue().isRunning()) << "the model shut down before the end";
    QCoreApplication::processEvents();
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(libraryShown, 0);
}

TEST_F(QuitFlowTest, AFailedFlushKeepsTheApplicationOpenAndALaterQuitTriesAgain)
{
    execute(QStringLiteral("INSERT INTO write_refusals VALUES ('full')"));
    retitle(QStringLiteral("Renamed"));
    endPause(DetailWrites::kMetadataWriteDelay, 1);
    ASSERT_TRUE(waitUntil([&] { return !model->detailWrites().writingMetadata(); }));
    ASSERT_EQ(model->detailWrites().failedMetadata().size(), 1);

    EXPECT_EQ(flow->requestQuit(), QuitFlow::Reply::later);
    ASSERT_TRUE(waitUntil([&] { return !flow->quitTaskRunning(); }));
    EXPECT_EQ(terminated, 0);
    EXPECT_FALSE(activity.isTerminating()) << "the menu and the operations work again";
    const QString error = model->feedback().error().value_or(QString());
    EXPECT_TRUE(error.startsWith(QStringLiteral("Could not finish saving. Tessary stayed open: ")))
        << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("disk full"))) << error.toStdString();
    EXPECT_EQ(libraryShown, 1);
    EXPECT_TRUE(model->ocrQueue().isRunning()) << "nothing was shut down";
    EXPECT_EQ(storedTitle(), "Receipt");

    // Edits are taken again, and the next quit writes everything.
    retitle(QStringLiteral("Renamed again"));
    execute(QStringLiteral("DELETE FROM write_refusals"));
    EXPECT_EQ(flow->requestQuit(), QuitFlow::Reply::later);
    endPause(DetailWrites::kMetadataWriteDelay, 2);
    ASSERT_TRUE(waitUntil([&] { return terminated == 1; }));
    EXPECT_EQ(storedTitle(), "Renamed again");
    EXPECT_TRUE(model->detailWrites().failedMetadata().isEmpty());
}

TEST_F(QuitFlowTest, ATerminationSignalRightAfterARenameEndsOnlyOnceTheTitleIsStored)
{
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::terminationRequested, flow.get(),
                     [this] { flow->requestQuit(); });
    retitle(QStringLiteral("Renamed"));
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE(waitUntil([&] { return activity.isTerminating(); }));
    endPause(DetailWrites::kMetadataWriteDelay, 1);
    ASSERT_TRUE(waitUntil([&] { return terminated > 0; }));

    // What a new process would read.
    model.reset();
    ImageStore::Options options;
    options.databasePath = databasePath();
    options.clock = &clock;
    ImageStore reopened(imageRoot(), std::move(options));
    EXPECT_EQ(reopened.loadImage(capture.id)->title, "Renamed");
}

TEST_F(QuitFlowTest, QuitAndWaitAnswersWhetherTheApplicationEnds)
{
    model->feedback().setBusy(true);
    bool ends = true;
    answeringAlerts([&] { ends = flow->quitAndWait(); });
    EXPECT_FALSE(ends);

    model->feedback().setBusy(false);
    retitle(QStringLiteral("Renamed"));
    QTimer::singleShot(0, [&] { endPause(DetailWrites::kMetadataWriteDelay, 1); });
    EXPECT_TRUE(flow->quitAndWait());
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(storedTitle(), "Renamed");
}

TEST_F(QuitFlowTest, AnEventLoopEndingWithoutAQuitStillWritesWhatIsPending)
{
    // Nothing can hold the process now, not even a running operation.
    activity.beginOperation(QString(ApplicationActivity::libraryOperation));
    retitle(QStringLiteral("Renamed"));
    QTimer::singleShot(0, [&] { endPause(DetailWrites::kMetadataWriteDelay, 1); });
    flow->finishBeforeExit();
    EXPECT_EQ(storedTitle(), "Renamed");
    EXPECT_FALSE(model->ocrQueue().isRunning());
    EXPECT_EQ(terminated, 1);
}
