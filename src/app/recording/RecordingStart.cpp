// The start of a recording: the introduction, the selection, the sizing and the options, the countdown,
// the display check, the staging and the opening of the stream.

#include "app/recording/RecordingCountdown.h"
#include "app/recording/RecordingIntroduction.h"
#include "app/recording/RecordingRegionOverlay.h"
#include "app/recording/RecordingService.h"
#include "core/common/UserMessage.h"
#include "core/library/store/ImageStore.h"
#include "core/recording/RecordingStream.h"
#include "platform/PlatformServices.h"
#include "platform/ScreenGrabber.h"
#include "platform/SleepWatcher.h"

#include <QPointer>

#include <chrono>

namespace tessary {

void RecordingService::runSelection(quint64 generation, CaptureService::Mode mode)
{
    if (generation != m_selectionGeneration)
        return;
    QPointer<RecordingService> self(this);
    auto chooseTarget = [self, generation, mode](bool proceed) {
        if (!self || generation != self->m_selectionGeneration)
            return;
        if (!proceed) {
            self->cancel();
            return;
        }
        // The selector made for this start answers even after a newer one replaced it; the generation
        // tells.
        self->m_selector->select(mode,
                                 [self, generation](Outcome<std::optional<RecordingSelector::Target>> o) {
                                     if (self)
                                         self->selected(generation, std::move(o));
                                 });
    };
    if (m_services.introduction)
        m_services.introduction->presentIfNeeded(chooseTarget);
    else
        chooseTarget(true);
}

void RecordingService::selected(quint64 generation, Outcome<std::optional<RecordingSelector::Target>> outcome)
{
    if (generation != m_selectionGeneration)
        return;
    if (!outcome.succeeded()) {
        if (isCancellation(outcome.error())) {
            setPhase(Phase::idle);
            return;
        }
        m_selector->finishSelection();
        fail(userMessage(outcome.error()));
        setPhase(Phase::idle);
        return;
    }
    std::optional<RecordingSelector::Target> target = std::move(outcome).value();
    if (!target) {
        setPhase(Phase::idle);
        return;
    }
    applyTarget(std::move(*target));
}

void RecordingService::applyTarget(RecordingSelector::Target target)
{
    StreamConfiguration& configuration = target.capture.configuration;
    const QSize size = evenedCaptureSize(configuration.width, configuration.height);
    configuration.width = size.width();
    configuration.height = size.height();
    m_targetLabel = target.label;
    m_dimensions =
        QStringLiteral("%1 \u00d7 %2 \u2022 H.264 \u2022 30 fps target").arg(size.width()).arg(size.height());
    m_target = std::move(target);
    // The phase stays "choosing" while the options sheet is open.
    setShowOptions(true);
}

void RecordingService::confirmOptions()
{
    if (!m_target || m_phase != Phase::choosing)
        return;
    setPhase(Phase::preparing);
    auto task = std::make_shared<Countdown>();
    task->target = *m_target;
    m_countdown = task;
    QPointer<RecordingService> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, task] {
            if (!self)
                return;
            if (task->stop.stop_requested()) {
                self->abortStart(task, std::make_exception_ptr(CancelledError()));
                return;
            }
            // This system asks no permission for the microphone: the sound server offers it to every
            // program of the session.
            self->setShowOptions(false);
            self->countdownStep(task, 3);
        },
        Qt::QueuedConnection);
}

void RecordingService::countdownStep(const std::shared_ptr<Countdown>& task, int secondsLeft)
{
    if (secondsLeft == 0) {
        if (task->stop.stop_requested()) {
            abortStart(task, std::make_exception_ptr(CancelledError()));
            return;
        }
        stage(task, task->target);
        return;
    }
    m_countdownSeconds = secondsLeft;
    setPhase(Phase::countdown);
    QPointer<RecordingService> self(this);
    task->timer = m_services.clock.startTimer(std::chrono::seconds(1), this, [self, task, secondsLeft] {
        task->timer.reset();
        if (self)
            self->countdownStep(task, secondsLeft - 1);
    });
}

void RecordingService::stage(const std::shared_ptr<Countdown>& task, RecordingSelector::Target target)
{
    // The display is named as the window system names its output.
    if (target.displayID) {
        bool present = false;
        for (const ScreenDisplay& display : m_services.platform.screen().displays())
            present = present || display.name == *target.displayID;
        if (!present) {
            abortStart(task, std::make_exception_ptr(RecordingSelector::Failure(
                                 RecordingSelector::Failure::Code::displayUnavailable)));
            return;
        }
    }
    configureStream(target.capture.configuration, m_options);
    ImageStore& store = m_services.store;
    const bool withSystemAudio = m_options.systemAudio;
    const bool withMicrophone = m_options.microphone;
    run(m_services.storeExecutor, [&store, withSystemAudio, withMicrophone] {
        return store.beginRecording(withSystemAudio, withMicrophone, std::nullopt);
    }).then(this, [this, task, target](Outcome<RecordingSession> outcome) {
        if (!outcome.succeeded()) {
            abortStart(task, outcome.error());
            return;
        }
        m_session = std::move(outcome).value();
        if (task->stop.stop_requested()) {
            abortStart(task, std::make_exception_ptr(CancelledError()));
            return;
        }
        open(task, target);
    });
}

void RecordingService::open(const std::shared_ptr<Countdown>& task, RecordingSelector::Target target)
{
    const RecordingSession session = *m_session;
    const RecordingOptions options = m_options;
    RecordingSources sources{.screen = m_services.platform.screenStreams(),
                             .audio = m_services.platform.audio()};
    QPointer<RecordingService> self(this);
    // Failures arrive on a capture or writer thread; the stop runs on the main thread.
    auto failed = [self](const QString& message) {
        // The service stops every capture before it goes, so it is still there while one reports.
        if (QObject* context = self.data()) {
            QMetaObject::invokeMethod(
                context,
                [self, message] {
                    if (self)
                        self->writerFailed(message);
                },
                Qt::QueuedConnection);
        }
    };
    run(*m_worker,
        [target, session, options, sources, failed,
         stop = task->stop.get_token()]() -> std::shared_ptr<RecordingStream> {
            return openStream(target.capture, session, options, sources, failed, stop);
        })
        .then(this, [this, task](Outcome<std::shared_ptr<RecordingStream>> outcome) {
            if (!outcome.succeeded()) {
                abortStart(task, outcome.error());
                return;
            }
            std::shared_ptr<RecordingStream> stream = std::move(outcome).value();
            begin(task, std::move(stream));
        });
}

void RecordingService::begin(const std::shared_ptr<Countdown>& task, std::shared_ptr<RecordingStream> stream)
{
    m_stream = std::move(stream);
    if (task->stop.stop_requested()) {
        // Nothing the user meant to keep was recorded: the capture ends and its staging goes with it.
        abortStart(task, std::make_exception_ptr(CancelledError()));
        return;
    }
    m_beganAt = m_services.clock.now();
    m_elapsed = 0;
    m_sleepDelay = m_services.platform.sleepWatcher().delaySleep(kSleepDelayReason);
    setPhase(Phase::recording);
    if (task->target.region && m_services.regionOverlay) {
        QPointer<RecordingService> self(this);
        m_services.regionOverlay->present(*task->target.region, true, [self] {
            QMetaObject::invokeMethod(
                self.data(),
                [self] {
                    if (self)
                        self->stop();
                },
                Qt::QueuedConnection);
        });
    }
    startMonitor();
    task->end(this);
}

void RecordingService::writerFailed(const QString& message)
{
    if (m_phase == Phase::recording)
        stop(message);
}

void RecordingService::abortStart(const std::shared_ptr<Countdown>& task, std::exception_ptr failure)
{
    if (task->ended)
        return;
    if (!isCancellation(failure))
        fail(userMessage(failure));
    // A start that did not begin leaves nothing to recover: its capture ends and its staging goes.
    std::shared_ptr<RecordingStream> stream = std::move(m_stream);
    std::optional<RecordingSession> session = std::move(m_session);
    m_session.reset();
    if (stream || session) {
        ImageStore& store = m_services.store;
        SerialExecutor& storeExecutor = m_services.storeExecutor;
        run(*m_worker, [stream = std::move(stream)]() mutable {
            if (stream)
                stream->stopCapture();
            stream.reset();
        }).then(this, [&store, &storeExecutor, session, this](Outcome<void>) {
            if (!session)
                return;
            run(storeExecutor, [&store, session] {
                store.abandonRecording(*session);
            }).then(this, [](Outcome<void>) {});
        });
    }
    m_target.reset();
    if (m_selector)
        m_selector->finishSelection();
    m_sleepDelay.reset();
    setPhase(Phase::idle);
    task->end(this);
}

void RecordingService::finishCancel(const std::shared_ptr<Countdown>& task)
{
    if (m_countdown == task)
        m_countdown.reset();
    if (m_phase == Phase::cancelling)
        setPhase(Phase::idle);
}

} // namespace tessary
