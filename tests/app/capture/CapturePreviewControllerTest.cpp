/*
 * Drives the capture preview with a real panel and clipboard, a clock moved by hand and a file
 * manager that only records. The fixture owns these and hands them to the controller; a test then
 * advances the clock or calls a button's method and reads the outcome from the panel, the signals
 * and the pending timers. The checks cover when a preview closes, what copying and revealing
 * report, whether closing comes before acting, and where the panel sits. Table cases share one
 * controller, so those that show a preview end with it closed.
 */
#include "app/capture/CapturePreviewController.h"

#include "app/capture/CapturePreviewTesting.h"
#include "app/capture/ClipboardPrograms.h"
#include "core/capture/ClipboardService.h"
#include "core/image/ImageCodec.h"
#include "platform/FileManager.h"
#include "platform/PlatformServices.h"
#include "platform/qt/SystemClipboard.h"
#include "support/ImageFixtures.h"
#include "support/ManualClock.h"
#include "support/QtPrinting.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QWidget>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tessary {
namespace {

using namespace std::chrono_literals;
using namespace test::images;
using Variant = CapturePreviewController::Variant;

// Records what Reveal asked of the file manager; `answers` says whether a file manager takes it.
class RecordingFileManager final : public FileManager {
public:
    bool answers = true;
    // Whether open succeeds, which decides if the fallback to the folder counts as a failure.
    bool opens = true;
    QStringList shown;
    QStringList opened;

    void showItem(const QString& path, std::function<void(bool)> done) override
    {
        shown << path;
        // Answers before returning, so a test can check the outcome right after reveal without
        // running an event loop.
        done(answers);
    }
    void open(const QUrl& url, std::function<void(bool)> done) override
    {
        opened << url.toLocalFile();
        done(opens);
    }
};

class CapturePreviewControllerTest : public ::testing::Test {
protected:
    void SetUp() override { test::keepOffTheSessionBus(); }

    SystemClipboard clipboard;
    RecordingFileManager fileManager;
    ManualClock clock;
    // The test server's windows.
    PlatformServices platform;
    // Built from the members above, so it has to be declared after them; that also destroys it
    // before the clock and clipboard it uses.
    CapturePreviewController controller{clipboard, fileManager, platform.windows(), clock};
    // Only the id and path matter: the tests compare them with what the controller passes on, and
    // the fixture writes no file there.
    const StoredImage image{.id = QStringLiteral("0C2B6A43-6F4C-4E0B-9F0A-3D52B1E07A11"),
                            .url = QStringLiteral("/home/someone/Pictures/Tessary/Originals/0C2B6A43.png")};
    const QByteArray data = pngOf(quadrants(QImage::Format_RGB888));

    void showCapture(bool copied = true)
    {
        controller.show(image, data, copied, QGuiApplication::primaryScreen());
    }

    // The controller has no panel before the first preview and after a close, hence the null
    // check.
    bool showing() const { return controller.panel() != nullptr && controller.panel()->isVisible(); }
};

// Stepping to 1 ms before the deadline and then onto it pins the moment exactly: a timer of 7.9 s
// fails the first check, one of 8.1 s the second. The empty timer list shows that nothing is left
// to fire into the next case.
TEST_F(CapturePreviewControllerTest, EachPreviewClosesItselfEightSecondsAfterItWasShown)
{
    const struct {
        std::string label;
        std::function<void()> show;
        Variant variant;
        QSize size;
    } cases[] = {
        {"capture", [&] { showCapture(); }, Variant::capture, QSize(352, 352)},
        {"protected", [&] { controller.showProtected(QGuiApplication::primaryScreen()); },
         Variant::protectedCapture, QSize(330, 160)},
    };
    for (const auto& c : cases) {
        c.show();
        ASSERT_TRUE(showing()) << c.label;
        EXPECT_EQ(controller.variant(), c.variant) << c.label;
        EXPECT_EQ(controller.panel()->size(), c.size) << c.label;
        clock.advance(8s - 1ms);
        EXPECT_TRUE(showing()) << c.label;
        clock.advance(1ms);
        EXPECT_FALSE(showing()) << c.label;
        EXPECT_EQ(controller.variant(), Variant::none) << c.label;
        EXPECT_TRUE(clock.pendingTimers().empty()) << c.label;
    }
}

// The pointer arrives with 3 s left and stays for 60 s, far past the deadline. After it leaves,
// the preview must last the full 8 s, not the 3 s that remained.
TEST_F(CapturePreviewControllerTest, ThePointerHoldsTheCapturePreviewAndLeavingGrantsAFreshEightSeconds)
{
    showCapture();
    clock.advance(5s);
    controller.hoverChanged(true);
    clock.advance(60s);
    EXPECT_TRUE(showing());

    controller.hoverChanged(false);
    clock.advance(8s - 1ms);
    EXPECT_TRUE(showing());
    clock.advance(1ms);
    EXPECT_FALSE(showing());
}

// Hovering would hold a capture preview open; here the original deadline stands.
TEST_F(CapturePreviewControllerTest, TheProtectedPreviewIgnoresThePointer)
{
    controller.showProtected(QGuiApplication::primaryScreen());
    controller.hoverChanged(true);
    clock.advance(8s);
    EXPECT_FALSE(showing());
}

// The first preview is due at 8 s and the second, shown at 5 s, at 13 s. The checks at 8.001 s and
// 13.001 s tell the two deadlines apart.
TEST_F(CapturePreviewControllerTest, ASecondPreviewReplacesTheFirstAndOnlyItsOwnTimerCounts)
{
    showCapture();
    QWidget* first = controller.panel();
    clock.advance(5s);
    controller.showProtected(QGuiApplication::primaryScreen());
    EXPECT_NE(controller.panel(), first);
    EXPECT_FALSE(first->isVisible());
    // A single entry of 8 s means the first timer was cancelled, not merely ignored when it fires.
    EXPECT_EQ(clock.pendingTimers(), std::vector<std::chrono::nanoseconds>{8s});

    clock.advance(3s + 1ms); // past the first preview's deadline
    EXPECT_TRUE(showing());
    EXPECT_EQ(controller.variant(), Variant::protectedCapture);
    clock.advance(5s);
    EXPECT_FALSE(showing());
}

// Covers closing before any preview existed as well as closing the same one twice.
TEST_F(CapturePreviewControllerTest, ClosingTwiceOrWithNothingShownDoesNothing)
{
    controller.close();
    EXPECT_EQ(controller.panel(), nullptr);
    showCapture();
    controller.close();
    controller.close();
    EXPECT_EQ(controller.panel(), nullptr);
    EXPECT_TRUE(clock.pendingTimers().empty());
}

TEST_F(CapturePreviewControllerTest, CopySwitchesTheTextsToItsOutcomeAndLeavesTheTimerAlone)
{
    const QString copiedTitle = QStringLiteral("Saved & copied");
    const QString copiedHint = QStringLiteral("Press Ctrl+V to paste into your app.");
    const QString notCopiedTitle = QStringLiteral("Saved \u2022 not copied");
    const QString notCopiedHint = QStringLiteral("Your PNG is safe. Use Copy to retry.");
    // The cases cross over: one goes from not copied to copied, the other loses its copied state
    // because its bytes cannot be decoded.
    const struct {
        std::string label;
        bool copiedAtFirst;
        QByteArray data;
        bool copiedAfterwards;
    } cases[] = {
        {"retry after a failed copy", false, data, true},
        {"a copy that fails", true, QByteArray("not an image"), false},
    };
    for (const auto& c : cases) {
        // The first case leaves the clipboard owning the image. This text has to end that, or the
        // second case could not expect ownsContent to be false.
        test::xclip::copyText("before", clipboard);
        controller.show(image, c.data, c.copiedAtFirst, QGuiApplication::primaryScreen());
        EXPECT_EQ(controller.statusTitle(), c.copiedAtFirst ? copiedTitle : notCopiedTitle) << c.label;
        EXPECT_EQ(controller.hint(), c.copiedAtFirst ? copiedHint : notCopiedHint) << c.label;
        clock.advance(3s);

        controller.copy();
        EXPECT_EQ(controller.isCopied(), c.copiedAfterwards) << c.label;
        EXPECT_EQ(controller.statusTitle(), c.copiedAfterwards ? copiedTitle : notCopiedTitle) << c.label;
        EXPECT_EQ(controller.hint(), c.copiedAfterwards ? copiedHint : notCopiedHint) << c.label;
        EXPECT_EQ(clipboard.ownsContent(), c.copiedAfterwards) << c.label;
        EXPECT_TRUE(showing()) << c.label;
        // 8 s less the 3 s already passed leaves 5 s, so copying neither restarted nor stopped the
        // timer.
        EXPECT_EQ(clock.pendingTimers(), std::vector<std::chrono::nanoseconds>{5s}) << c.label;
        if (c.copiedAfterwards) {
            const std::optional<QByteArray> pasted = test::xclip::paste(ClipboardService::pngType);
            ASSERT_TRUE(pasted) << c.label;
            // Compares decoded pixels, not PNG bytes, so the encoding may differ from the one in
            // data.
            expectSamePixels(ImageCodec::decode(*pasted), quadrants(), c.label, QImage::Format_RGB888);
        }
        controller.close();
    }
}

// Each button must close the preview first and then emit its one signal, so that what the listener
// opens does not share the screen with the preview.
TEST_F(CapturePreviewControllerTest, TheLibraryActionsRunAfterThePreviewHasClosed)
{
    const struct {
        std::string label;
        void (CapturePreviewController::*button)();
        bool protectedPreview;
    } cases[] = {
        {"Open Library", &CapturePreviewController::openLibrary, false},
        {"Edit", &CapturePreviewController::edit, false},
        {"Move to Trash", &CapturePreviewController::moveToTrash, false},
        {"View screenshot", &CapturePreviewController::viewScreenshot, true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> ran;
        // Starts as true so that the check below passes only if the action ran and found the
        // preview closed.
        bool showingWhenRun = true;
        QStringList ids;
        const auto action = [&](const char* name) {
            // name is copied because the returned lambda outlives this call; the other captures
            // are locals of the loop body and outlive the connections.
            return [&, name] {
                ran.push_back(name);
                showingWhenRun = showing();
            };
        };
        const auto withID = [&](const char* name) {
            return [&, name](const QString& id) {
                ids.append(id);
                action(name)();
            };
        };
        // Its destruction at the end of the case drops the connections, whose lambdas refer to
        // this case's locals.
        QObject listener;
        QObject::connect(&controller, &CapturePreviewController::viewScreenshotRequested, &listener,
                         action("View screenshot"));
        QObject::connect(&controller, &CapturePreviewController::editRequested, &listener, withID("Edit"));
        QObject::connect(&controller, &CapturePreviewController::trashRequested, &listener,
                         withID("Move to Trash"));
        QObject::connect(&controller, &CapturePreviewController::libraryRequested, &listener,
                         withID("Open Library"));
        if (c.protectedPreview)
            controller.showProtected(QGuiApplication::primaryScreen());
        else
            showCapture(true);
        (controller.*c.button)();
        // The protected preview has no stored image, so its request carries no id.
        EXPECT_EQ(ids, c.protectedPreview ? QStringList() : QStringList{image.id}) << c.label;
        // Comparing the whole list also catches a second signal or the wrong one.
        EXPECT_EQ(ran, std::vector<std::string>{c.label});
        EXPECT_FALSE(showingWhenRun) << c.label;
        EXPECT_FALSE(showing()) << c.label;
        EXPECT_TRUE(clock.pendingTimers().empty()) << c.label;
    }
}

TEST_F(CapturePreviewControllerTest, RevealShowsTheFileFallsBackToItsFolderAndSaysWhenNeitherOpens)
{
    const QString folder = QStringLiteral("/home/someone/Pictures/Tessary/Originals");
    const struct {
        std::string label;
        bool fileManagerAnswers;
        bool folderOpens;
        QStringList opened;
        QStringList failures;
    } cases[] = {
        {"a file manager takes it", true, true, {}, {}},
        {"no file manager", false, true, {folder}, {}},
        {"no file manager and nothing opens the folder", false, false, {folder}, {folder}},
    };
    for (const auto& c : cases) {
        // Assigning clears the recorded lists while keeping the object the controller refers to.
        fileManager = RecordingFileManager();
        fileManager.answers = c.fileManagerAnswers;
        fileManager.opens = c.folderOpens;
        QStringList failures;
        const QMetaObject::Connection failed = QObject::connect(
            &controller, &CapturePreviewController::revealFailed, [&](const QString& at) { failures << at; });
        showCapture();
        controller.reveal();
        EXPECT_EQ(fileManager.shown, QStringList{image.url}) << c.label;
        EXPECT_EQ(fileManager.opened, c.opened) << c.label;
        EXPECT_EQ(failures, c.failures) << c.label;
        // Unlike the library actions, revealing leaves the preview open, even when it fails.
        EXPECT_TRUE(showing()) << c.label;
        controller.close();
        // This connection has no listener object to end it, and its lambda refers to the failures
        // list of this case.
        QObject::disconnect(failed);
    }
}

// The margin is taken from the area's right and bottom edges, including its offset. For the second
// screen, x is 1280 + 1920 - 330 - 20 = 2850 and y is 30 + 1050 - 160 - 20 = 900. For the screen
// above, y is -1080 + 1040 - 352 - 20 = -412, so negative coordinates must survive.
TEST_F(CapturePreviewControllerTest, ThePanelSitsTwentyPointsFromTheBottomRightOfTheAvailableArea)
{
    const struct {
        std::string label;
        QRect available;
        QSize size;
        QRect expected;
    } cases[] = {
        {"first screen", QRect(0, 0, 1280, 800), QSize(352, 352), QRect(908, 428, 352, 352)},
        {"screen to the right, below a top bar", QRect(1280, 30, 1920, 1050), QSize(330, 160),
         QRect(2850, 900, 330, 160)},
        {"screen above the first", QRect(0, -1080, 1920, 1040), QSize(352, 352), QRect(1548, -412, 352, 352)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CapturePreviewController::frameFor(c.available, c.size), c.expected) << c.label;

    // Ties the calculation to the real window: the panel on screen must have the frame that
    // frameFor gives.
    showCapture();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(controller.panel()->geometry(), CapturePreviewController::frameFor(available, QSize(352, 352)));
}

} // namespace
} // namespace tessary
