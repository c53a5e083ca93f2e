/*
 * Puts a library window and a recording service together and checks how the capture menu's Record
 * rows and the banner follow the recorder. openRecording builds the platform services, the model,
 * the recorder and the window in that order, since the later ones use the earlier ones. Triggering
 * a row emits a request from the window, and the test itself then starts the recorder and steps it
 * through choosing, options and countdown to a cancel.
 */
#include "app/library/LibraryWindowFixture.h"
#include "app/library/RecordingBanner.h"
#include "app/recording/RecordingService.h"
#include "platform/PlatformServices.h"
#include "support/RecordingDoubles.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>

namespace tessary::test {
namespace {

// The library window following a recorder that asks a scripted selector; the recording never gets
// past its countdown here, so no screen is needed.
class LibraryWindowRecordingTest : public LibraryWindowFixture {
protected:
    void TearDown() override
    {
        // Users go before what they use. Left to the destructors, the recorder and platform
        // declared here would go before the fixture's window and model, which still refer to them.
        window.reset();
        service.reset();
        model.reset();
        platform.reset();
    }

    void openRecording(bool selectors)
    {
        markRecognised();
        platform = std::make_unique<PlatformServices>(PlatformServices::Parts{
            .sleepWatcher = std::make_unique<SleepWatcher>(),
            .screenLock = std::make_unique<ScreenLockWatcher>(),
        });
        LibraryModel::Services services{
            .settings = *settings,
            .activity = activity,
            .clock = clock,
            .folders = folders(),
            .timeZone = [] { return QTimeZone::utc(); },
            .movies = {.reader = &platform->movieReader(), .editor = &platform->movieEditor()},
        };
        model = std::make_unique<LibraryModel>(std::move(services));
        // The recorder shares the model's store and executor, so it has to be created after the
        // model. Without selectors its factory is null, which is the case that keeps the Record
        // rows disabled.
        service = std::make_unique<RecordingService>(RecordingService::Services{
            .store = model->storage().store(),
            .storeExecutor = model->storage().executor(),
            .platform = *platform,
            .clock = clock,
            .selectorFactory = selectors ? selections.factory() : nullptr,
        });
        // Set before showWindow, so that the window is created with a recorder to follow.
        windowRecorder = service.get();
        start(*model);
        model->ocrQueue().stop();
        showWindow();
    }

    QList<QAction*> recordRows() const
    {
        QList<QAction*> rows;
        for (QAction* action : window->captureMenu()->actions())
            if (action->text().startsWith(QStringLiteral("Record ")))
                rows.append(action);
        return rows;
    }

    RecordingService& recorder() { return *service; }

    ScriptedSelections selections;
    std::unique_ptr<RecordingService> service;
    std::unique_ptr<PlatformServices> platform;
};

TEST_F(LibraryWindowRecordingTest, WithoutASelectorTheRecordRowsStayDisabled)
{
    openRecording(false);
    const QList<QAction*> rows = recordRows();
    // Stops on a wrong count, because the loop below would pass without checking anything if the
    // list were empty.
    ASSERT_EQ(rows.size(), 3);
    for (QAction* row : rows)
        EXPECT_FALSE(row->isEnabled()) << row->text().toStdString();
}

TEST_F(LibraryWindowRecordingTest, TheRecordRowsAskForARecordingAndTheBannerFollowsAndCancelsIt)
{
    openRecording(true);
    const QList<QAction*> rows = recordRows();
    ASSERT_EQ(rows.size(), 3);
    QSignalSpy requested(window.get(), &LibraryWindow::recordingRequested);
    // Rows come in menu order: region, window, display. Index 1 is therefore the window row.
    rows[1]->trigger();
    ASSERT_EQ(requested.size(), 1);
    EXPECT_EQ(requested[0][0].value<CaptureService::Mode>(), CaptureService::Mode::window);

    RecordingBanner* banner = window->recordingBanner();
    EXPECT_FALSE(banner->isVisible());
    // The request above was only recorded by the spy, so the recorder is still idle until this
    // call.
    recorder().start(CaptureService::Mode::window);
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->titleLabel()->text(), QStringLiteral("choosing"));
    selections.choose(RecordingSelector::Target{
        .capture = RecordingTarget{.window = 42, .configuration = {.width = 800, .height = 600}},
        .label = QStringLiteral("Notes")});
    ASSERT_TRUE(waitUntil([&] { return recorder().showOptions(); }));
    recorder().confirmOptions();
    ASSERT_TRUE(waitUntil([&] { return recorder().phaseText() == RecordingService::countdownPhase(3); }));
    EXPECT_EQ(banner->titleLabel()->text(), QStringLiteral("Starting in 3\u2026"));
    ASSERT_EQ(banner->button()->text(), QStringLiteral("Cancel"));

    // The banner shows the cancelling phase at once, while the recorder reaches idle later, hence
    // the wait.
    banner->button()->click();
    EXPECT_EQ(banner->titleLabel()->text(), QStringLiteral("cancelling"));
    ASSERT_TRUE(waitUntil([&] { return recorder().phase() == RecordingService::Phase::idle; }));
    EXPECT_FALSE(banner->isVisible());
}

} // namespace
} // namespace tessary::test
