/*
 * Builds a RecordingService among test doubles and drives it from the selection to a saved movie.
 * A test first sets what it wants to replace, such as the screen, the introduction or a mounted
 * library, and then calls makeService, which hands those values over. From there confirm,
 * countDown, record and tick push the service on, while its signals collect into phases and saved
 * for comparison. Two kinds of time run side by side: the manual clock moves the countdown and the
 * elapsed seconds, while real time lets streams deliver frames and background work finish.
 */
#pragma once

#include "app/recording/RecordingService.h"

#include "core/library/StoredImage.h"
#include "core/library/store/ImageStore.h"
#include "core/recording/RecordingStorageError.h"
#include "platform/PlatformServices.h"
#include "platform/posix/FileSystem.h"
#include "platform/x11/X11Fixture.h"
#include "platform/x11/X11ScreenStreams.h"
#include "support/EventLoop.h"
#include "support/ManualClock.h"
#include "support/MovieRoles.h"
#include "support/PulseServer.h"
#include "support/RecordingDoubles.h"
#include "support/TemporaryFolder.h"
#include "support/XServer.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace tessary::test {

// A sound server that takes every capture and never delivers a sample, with the microphones a test lists.
class SilentAudio final : public AudioCapture {
public:
    // The handlers are dropped, so the service hears neither sound nor an error from the stream it
    // gets.
    std::unique_ptr<AudioStream> startSystemAudio(AudioSampleHandler,
                                                  std::function<void(const QString&)>) override
    {
        return std::make_unique<AudioStream>();
    }
    std::unique_ptr<AudioStream> startMicrophone(const QString&, AudioSampleHandler,
                                                 std::function<void(const QString&)>) override
    {
        return std::make_unique<AudioStream>();
    }
    QList<MicrophoneDevice> microphones() override { return devices; }

    // Empty unless a test fills it, which stands for a computer without a microphone.
    QList<MicrophoneDevice> devices;
};

// The screen's streams, held at their start until the test lets them open.
class GatedScreenStreams final : public ScreenStreams {
public:
    explicit GatedScreenStreams(std::unique_ptr<ScreenStreams> real)
        : m_real(std::move(real))
    {}

    std::unique_ptr<ScreenStream> start(const ScreenStreamSettings& settings, ScreenFrameHandler onFrame,
                                        StreamErrorHandler onError) override
    {
        {
            // The inner block gives up the lock before the real start runs. This call blocks until
            // the gate opens, so it has to arrive on another thread than the one that calls open.
            std::unique_lock lock(m_mutex);
            m_waiting = true;
            m_changed.notify_all();
            // The flag decides, not the wake-up: a gate opened beforehand lets the start straight
            // through, and a stray wake-up does not. The wait releases the mutex, so waiting and
            // open can get in meanwhile.
            m_changed.wait(lock, [this] { return m_open; });
        }
        return m_real->start(settings, std::move(onFrame), std::move(onError));
    }

    bool waiting()
    {
        std::lock_guard lock(m_mutex);
        return m_waiting;
    }
    // The gate stays open afterwards, so later starts are not held.
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::unique_ptr<ScreenStreams> m_real;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_waiting = false;
    bool m_open = false;
};

// The service over the shared X server's screen (or the session's own on a Wayland desktop) and a private
// sound server, with a library in a
// temporary folder (or a small file system mounted there), a scripted selector and a clock the test moves.
class RecordingServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // One server serves the whole suite, so a tone started by one test has to be stopped there
        // or it sounds on into the next.
        sound = new PulseServer();
        sound->useInThisProcess();
    }
    static void TearDownTestSuite()
    {
        delete sound;
        sound = nullptr;
    }

    void TearDown() override
    {
        // The service holds references to the platform and the store, so it goes first. The
        // unmount comes last, once their owners are gone, and MNT_DETACH lets it succeed even if a
        // file in the library is still open.
        service.reset();
        platform.reset();
        store.reset();
        if (mounted)
            ::umount2(root().toLocal8Bit().constData(), MNT_DETACH);
    }

    QString root() const { return folder.file(QStringLiteral("Library")); }

    // A library on a tmpfs of that size; false when no file system can be mounted here.
    bool mountLibrary(const QString& size)
    {
        // The mount point has to exist before the mount, and the mount has to come before
        // makeService, which opens the store on this folder.
        QDir().mkpath(root());
        if (::mount("tmpfs", root().toLocal8Bit().constData(), "tmpfs", 0,
                    ("size=" + size).toLatin1().constData()) != 0)
            return false;
        // Set only after a successful mount, so TearDown does not unmount something that was never
        // mounted.
        mounted = true;
        return true;
    }

    void makeService(std::unique_ptr<AudioCapture> audio = {}, std::unique_ptr<ScreenStreams> streams = {},
                     std::function<std::optional<qint64>(const QString&)> availableBytes = {})
    {
        store = std::make_unique<ImageStore>(root(), test::withMovies());
        auto sleep = std::make_unique<RecordedSleepWatcher>();
        // Taken before the move below empties the unique_ptr. The platform owns the watcher from
        // then on, so this pointer is good only while the platform lives.
        sleepWatcher = sleep.get();
        platform = std::make_unique<PlatformServices>(PlatformServices::Parts{
            // A Wayland desktop's tests have no X server.
            .display = XServer::shared() ? XServer::shared()->display() : QString(),
            .screen = std::move(screen),
            .sleepWatcher = std::move(sleep),
            .screenLock = std::make_unique<ScreenLockWatcher>(),
            .screenStreams = std::move(streams),
            .audio = std::move(audio),
        });
        service = std::make_unique<RecordingService>(RecordingService::Services{
            .store = *store,
            .storeExecutor = storeExecutor,
            .platform = *platform,
            .clock = clock,
            .selectorFactory = selections.factory(),
            .introduction = introduction,
            .regionOverlay = &overlay,
            .availableBytes = std::move(availableBytes),
        });
        // Neighbouring repeats are folded by text, so a state change within one phase adds
        // nothing, while each countdown second has its own text and its own entry.
        QObject::connect(service.get(), &RecordingService::stateChanged, [this] {
            if (phases.isEmpty() || phases.last() != service->phaseText())
                phases.append(service->phaseText());
        });
        QObject::connect(service.get(), &RecordingService::saved,
                         [this](const StoredImage& image) { saved.append(image); });
    }

    // Needs makeService first, since it reads the platform's displays, and at least one display.
    RecordingSelector::Target displayTarget()
    {
        const ScreenDisplay display = platform->screen().displays().first();
        return RecordingSelector::Target{
            .capture = RecordingTarget{.area = display.geometry,
                                       .configuration = {.width = display.geometry.width(),
                                                         .height = display.geometry.height()}},
            .displayID = display.name,
            .label = QStringLiteral("Display"),
        };
    }

    // Through the selection and the options sheet to the countdown's first second.
    void confirm(RecordingSelector::Target target)
    {
        service->start(CaptureService::Mode::display);
        selections.choose(std::move(target));
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(waitUntil([&] { return service->showOptions(); }));
        service->confirmOptions();
        ASSERT_TRUE(waitUntil([&] { return service->phaseText() == RecordingService::countdownPhase(3); }));
    }

    // Moves through the seconds 3, 2 and 1. The text may still read one second left afterwards,
    // because the recording phase begins only when the staging and the stream are ready.
    void countDown()
    {
        for (int second = 0; second < 3; ++second)
            clock.advance(std::chrono::seconds(1));
    }

    // A recording under way, with some frames written.
    void record(RecordingSelector::Target target)
    {
        confirm(std::move(target));
        countDown();
        ASSERT_TRUE(waitUntil([&] { return service->phase() == RecordingService::Phase::recording; }))
            << service->error().value_or(QString()).toStdString();
        // Real time, because the frames do not follow the manual clock. The elapsed seconds are
        // therefore still 0 when this returns.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }

    void tick()
    {
        clock.advance(std::chrono::seconds(1));
        QCoreApplication::processEvents();
    }

    bool backToIdle()
    {
        return waitUntil([&] { return service->phase() == RecordingService::Phase::idle; });
    }

    // A journal in the staging folder marks a recording not yet finished or cleaned up. A folder
    // that does not exist gives an empty list.
    QStringList journals() const
    {
        return QDir(root() + "/Staging").entryList({QStringLiteral("*.recording.json")}, QDir::Files);
    }

    static inline PulseServer* sound = nullptr;
    TemporaryFolder folder;
    bool mounted = false;
    ManualClock clock;
    // Runs one task at a time, so a test can hold back the store's work by queueing a task that
    // blocks.
    SerialExecutor storeExecutor;
    ScriptedSelections selections;
    RecordedOverlay overlay;
    // The screen's displays, when a test gives its own; the shared server's otherwise.
    std::unique_ptr<ScreenGrabber> screen;
    // The first-use alert, when a test gives one.
    RecordingIntroduction* introduction = nullptr;
    RecordedSleepWatcher* sleepWatcher = nullptr;
    std::unique_ptr<ImageStore> store;
    std::unique_ptr<PlatformServices> platform;
    std::unique_ptr<RecordingService> service;
    QStringList phases;
    QList<StoredImage> saved;
};

} // namespace tessary::test
