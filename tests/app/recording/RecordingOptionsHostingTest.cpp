#include "app/intake/RecordingIntake.h"
#include "app/library/LibraryWindow.h"
#include "app/library/ThumbnailCachePreviews.h"
#include "app/media/ThumbnailCache.h"
#include "app/model/LibraryModelFixture.h"
#include "app/recording/RecordingOptionsView.h"
#include "app/recording/RecordingService.h"
#include "platform/MovieEditor.h"
#include "platform/PlatformServices.h"
#include "platform/ScreenLockWatcher.h"
#include "platform/qt/SystemClipboard.h"
#include "support/EventLoop.h"
#include "support/RecordingDoubles.h"
#include "support/XServer.h"

#include <QApplication>
#include <QTest>

using namespace tessary;
using namespace tessary::test;

namespace {

// The library window of a recording intake that records over the test server's screen with a scripted
// selector. As the application does, the intake's request to open the library makes the window once and
// brings it forward.
class RecordingOptionsHostingTest : public LibraryModelFixture {
protected:
    void SetUp() override
    {
        platform = std::make_unique<PlatformServices>(PlatformServices::Parts{
            .display = XServer::shared()->display(),
            .screenLock = std::make_unique<ScreenLockWatcher>(),
        });
        model = std::make_unique<LibraryModel>(LibraryModel::Services{
            .settings = *settings,
            .activity = activity,
            .clock = clock,
            .folders = folders(),
            .timeZone = [] { return QTimeZone::utc(); },
            .movies = {.reader = &platform->movieReader(), .editor = &platform->movieEditor()},
        });
        recordings = std::make_unique<RecordingIntake>(
            *model, RecordingIntake::Parts{.platform = *platform, .selectors = selections.factory()});
        QObject::connect(recordings.get(), &RecordingIntake::libraryRequested, [this] {
            ++libraryOpened;
            if (!window) {
                window = std::make_unique<LibraryWindow>(LibraryWindow::Services{
                    .model = *model,
                    .recorder = &recorder(),
                    .settings = *settings,
                    .activity = activity,
                    .clipboard = clipboard,
                    .previews = previews,
                    .movieEditor = platform->movieEditor(),
                    .timeZoneID = [] { return QByteArray("UTC"); },
                    .microphones = [] { return QList<MicrophoneDevice>(); },
                });
                window->resize(1160, 780);
            }
            window->show();
            window->raise();
            window->activateWindow();
        });
        start(*model);
        model->ocrQueue().stop();
    }

    void TearDown() override
    {
        if (recordings && recorder().isActive()) {
            recorder().cancel();
            waitUntil([&] { return !recorder().isActive(); });
        }
        window.reset();
        recordings.reset();
        model.reset();
        platform.reset();
    }

    RecordingService& recorder() { return recordings->recorder(); }

    // From the start to the options, for a target of the test server's whole screen.
    void askForOptions()
    {
        recorder().start(CaptureService::Mode::display);
        XServer& server = *XServer::shared();
        selections.choose(RecordingSelector::Target{
            .capture = RecordingTarget{.area = QRect(0, 0, server.width(), server.height()),
                                       .configuration = {.width = server.width(), .height = server.height()}},
            .label = QStringLiteral("Screen")});
        ASSERT_TRUE(waitUntil([&] { return recorder().showOptions(); }));
    }

    // The sheet once it is on screen over the library window.
    RecordingOptionsView* shownSheet()
    {
        if (!waitUntil([&] {
                return window && window->recordingOptions() && window->recordingOptions()->isVisible();
            }))
            return nullptr;
        RecordingOptionsView* sheet = window->recordingOptions();
        return QTest::qWaitForWindowExposed(sheet) ? sheet : nullptr;
    }

    bool sheetGone()
    {
        return waitUntil([&] {
            return !window->recordingOptions() && window->findChildren<RecordingOptionsView*>().isEmpty();
        });
    }

    ScriptedSelections selections;
    std::unique_ptr<PlatformServices> platform;
    std::unique_ptr<LibraryModel> model;
    std::unique_ptr<RecordingIntake> recordings;
    SystemClipboard clipboard;
    ThumbnailCachePreviews previews{ThumbnailCache::shared()};
    std::unique_ptr<LibraryWindow> window;
    int libraryOpened = 0;
};

} // namespace

TEST_F(RecordingOptionsHostingTest,
       TheOptionsOpenTheLibraryWindowAndShowOverItAsAWindowModalSheetUntilTheRecorderEndsThem)
{
    // No library window exists yet: asking for the options makes it, then shows the sheet over it.
    askForOptions();
    EXPECT_EQ(libraryOpened, 1);
    RecordingOptionsView* sheet = shownSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->parentWidget(), window.get());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->width(), RecordingOptionsView::kWidth);
    EXPECT_EQ(sheet->targetLabel()->text(), QStringLiteral("Screen"));
    EXPECT_EQ(QApplication::activeModalWidget(), sheet);
    // Later changes while the options stay asked for neither bring the window forward again nor add a sheet.
    recorder().setError(QStringLiteral("Something went wrong"));
    recorder().clearError();
    QCoreApplication::processEvents();
    EXPECT_EQ(libraryOpened, 1);
    EXPECT_EQ(window->findChildren<RecordingOptionsView*>().size(), 1);

    // A cancel from elsewhere (the banner, the tray) closes the sheet.
    recorder().cancel();
    EXPECT_TRUE(sheetGone());
    EXPECT_EQ(recorder().phase(), RecordingService::Phase::idle);

    // The window closed meanwhile comes back for the next options; the countdown closes their sheet.
    window->close();
    askForOptions();
    EXPECT_EQ(libraryOpened, 2);
    EXPECT_TRUE(window->isVisible());
    sheet = shownSheet();
    ASSERT_NE(sheet, nullptr);
    recorder().confirmOptions();
    ASSERT_TRUE(waitUntil([&] { return recorder().phaseText() == RecordingService::countdownPhase(3); }));
    EXPECT_TRUE(sheetGone());
    EXPECT_EQ(libraryOpened, 2);
}

TEST_F(RecordingOptionsHostingTest, ASheetClosedByTheWindowManagerCancelsTheRecording)
{
    const WindowManager manager(*XServer::shared());
    askForOptions();
    RecordingOptionsView* sheet = shownSheet();
    ASSERT_NE(sheet, nullptr);
    XServer::shared()->closeWindow(quint32(sheet->winId()));
    ASSERT_TRUE(waitUntil([&] { return recorder().phase() == RecordingService::Phase::idle; }));
    EXPECT_FALSE(recorder().showOptions());
    EXPECT_FALSE(recorder().target().has_value());
    EXPECT_TRUE(sheetGone());
    EXPECT_EQ(selections.finishes(), 1);
}
