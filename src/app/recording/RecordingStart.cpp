// The start of a recording, as one sequence: the introduction, the selection, the options, the countdown,
// the display check and the staging, the opening of the stream.

#include "app/recording/RecordingIntroduction.h"
#include "app/recording/RecordingRegionOverlay.h"
#include "app/recording/RecordingService.h"
#include "app/recording/RecordingStartAttempt.h"
#include "core/common/UserMessage.h"
#include "core/library/store/ImageStore.h"
#include "core/recording/RecordingStream.h"
#include "platform/PlatformServices.h"
#include "platform/ScreenGrabber.h"
#include "platform/SleepWatcher.h"

#include <QPointer>

#include <chrono>

namespace tessary {

namespace {

using Target = RecordingSelector::Target;

// Answered at once: the step after it runs at the next turn of the event loop.
Pending<void> atOnce()
{
    const Promise<void> promise;
    promise.finish(Outcome<void>::success());
    return promise.pending();
}

template <class T> Outcome<T> cancelled()
{
    return Outcome<T>::failure(std::make_exception_ptr(CancelledError()));
}

} // namespace

void RecordingService::start(CaptureService::Mode mode)
{
    if (m_phase != Phase::idle || !m_services.selectorFactory)
        return;
    m_selector = m_services.selectorFactory();
    m_error.reset();
    const auto attempt = std::make_shared<StartAttempt>();
    m_attempt = attempt;
    setPhase(Phase::choosing);
    // Each step runs on the main thread once the one before it has answered. A failure or a cancel passes
    // the steps after it by, to the last, which begins the recording or calls the start off.
    atOnce()
        .then(this, [this, attempt] { return introduce(attempt); })
        .then(this, [this, attempt, mode] { return select(*attempt, mode); })
        .then(this, [this, attempt](Target target) { return askForOptions(*attempt, std::move(target)); })
        .then(this, [this, attempt] { return countDown(*attempt); })
        .then(this, [this, attempt] { return stage(*attempt); })
        .then(this, [this, attempt](RecordingSession session) { return open(*attempt, std::move(session)); })
        .then(this, [this, attempt](Outcome<std::shared_ptr<RecordingStream>> opened) {
            begin(attempt, std::move(opened));
        });
}

Pending<void> RecordingService::introduce(const std::shared_ptr<StartAttempt>& attempt)
{
    attempt->throwIfStopped();
    if (!m_services.introduction)
        return atOnce();
    return attempt->wait<void>(
        [this, weak = std::weak_ptr(attempt)](std::function<void(Outcome<void>)> answer) {
            m_services.introduction->presentIfNeeded([self = QPointer(this), weak, answer](bool proceed) {
                if (proceed) {
                    answer(Outcome<void>::success());
                    return;
                }
                // Cancel in the alert calls the start off at once, as a cancel from elsewhere does; an answer
                // for a start already called off is dropped.
                const std::shared_ptr<StartAttempt> attempt = weak.lock();
                if (self && attempt && attempt == self->m_attempt && !attempt->ended)
                    self->cancel();
            });
        });
}

Pending<Target> RecordingService::select(StartAttempt& attempt, CaptureService::Mode mode)
{
    attempt.throwIfStopped();
    return attempt.wait<Target>([this, mode](std::function<void(Outcome<Target>)> answer) {
        m_selector->select(mode, [answer](Outcome<std::optional<Target>> chosen) {
            if (!chosen.succeeded()) {
                answer(Outcome<Target>::failure(chosen.error()));
                return;
            }
            // Nothing chosen ends the start as a cancel does.
            std::optional<Target> target = std::move(chosen).value();
            answer(target ? Outcome<Target>::success(std::move(*target)) : cancelled<Target>());
        });
    });
}

Pending<void> RecordingService::askForOptions(StartAttempt& attempt, Target target)
{
    attempt.throwIfStopped();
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
    return attempt.wait<void>([&attempt](std::function<void(Outcome<void>)> answer) {
        attempt.confirm = [answer] { answer(Outcome<void>::success()); };
    });
}

void RecordingService::confirmOptions()
{
    if (!m_target || m_phase != Phase::choosing || !m_attempt || !m_attempt->confirm)
        return;
    setPhase(Phase::preparing);
    m_attempt->confirmed = true;
    m_attempt->target = *m_target;
    std::exchange(m_attempt->confirm, nullptr)();
}

Pending<void> RecordingService::countDown(StartAttempt& attempt)
{
    attempt.throwIfStopped();
    // This system asks no permission for the microphone: the sound server offers it to every program of
    // the session.
    setShowOptions(false);
    return attempt.wait<void>([this, &attempt](std::function<void(Outcome<void>)> answer) {
        countdownSecond(attempt, 3, std::move(answer));
    });
}

void RecordingService::countdownSecond(StartAttempt& attempt, int secondsLeft,
                                       std::function<void(Outcome<void>)> done)
{
    if (secondsLeft == 0) {
        done(Outcome<void>::success());
        return;
    }
    m_countdownSeconds = secondsLeft;
    setPhase(Phase::countdown);
    // The attempt owns the timer, so it is there whenever the timer fires.
    attempt.timer =
        m_services.clock.startTimer(std::chrono::seconds(1), this, [this, &attempt, secondsLeft, done] {
            countdownSecond(attempt, secondsLeft - 1, done);
        });
}

Pending<RecordingSession> RecordingService::stage(StartAttempt& attempt)
{
    // A cancel after the last second is seen once the store has answered; what it staged then goes.
    Target& target = attempt.target;
    // The display is named as the window system names its output.
    if (target.displayID) {
        bool present = false;
        for (const ScreenDisplay& display : m_services.platform.screen().displays())
            present = present || display.name == *target.displayID;
        if (!present)
            throw RecordingSelector::Failure(RecordingSelector::Failure::Code::displayUnavailable);
    }
    configureStream(target.capture.configuration, m_options);
    ImageStore& store = m_services.store;
    const bool withSystemAudio = m_options.systemAudio;
    const bool withMicrophone = m_options.microphone;
    return run(m_services.storeExecutor, [&store, withSystemAudio, withMicrophone] {
        return store.beginRecording(withSystemAudio, withMicrophone, std::nullopt);
    });
}

Pending<std::shared_ptr<RecordingStream>> RecordingService::open(StartAttempt& attempt,
                                                                 RecordingSession session)
{
    // Kept from here on, so that a start called off abandons it.
    m_session = std::move(session);
    attempt.throwIfStopped();
    const RecordingSession staged = *m_session;
    const RecordingOptions options = m_options;
    const RecordingTarget capture = attempt.target.capture;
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
    return run(*m_worker,
               [capture, staged, options, sources, failed,
                stop = attempt.stop.get_token()]() -> std::shared_ptr<RecordingStream> {
                   return openStream(capture, staged, options, sources, failed, stop);
               });
}

void RecordingService::begin(const std::shared_ptr<StartAttempt>& attempt,
                             Outcome<std::shared_ptr<RecordingStream>> opened)
{
    if (!opened.succeeded()) {
        endStart(attempt, opened.error());
        return;
    }
    m_stream = std::move(opened).value();
    if (attempt->stopped()) {
        // Nothing the user meant to keep was recorded: the capture ends and its staging goes with it.
        endStart(attempt, std::make_exception_ptr(CancelledError()));
        return;
    }
    attempt->ended = true;
    m_beganAt = m_services.clock.now();
    m_elapsed = 0;
    m_sleepDelay = m_services.platform.sleepWatcher().delaySleep(kSleepDelayReason);
    setPhase(Phase::recording);
    if (attempt->target.region && m_services.regionOverlay) {
        QPointer<RecordingService> self(this);
        m_services.regionOverlay->present(*attempt->target.region, true, [self] {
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
}

void RecordingService::endStart(const std::shared_ptr<StartAttempt>& attempt, std::exception_ptr failure)
{
    // A start cancelled before its options were confirmed was called off there and then.
    if (attempt->ended)
        return;
    attempt->ended = true;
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
}

void RecordingService::cancel()
{
    if (m_phase == Phase::recording || m_phase == Phase::saving)
        return;
    if (m_selector)
        m_selector->finishSelection();
    m_target.reset();
    setShowOptions(false);
    const std::shared_ptr<StartAttempt> attempt = m_attempt;
    if (attempt && !attempt->ended) {
        attempt->cancel();
        // Once confirmed, the start may have staged or be opening the stream: it ends in "idle" once that
        // has been undone. Before, there is nothing to undo.
        if (attempt->confirmed) {
            setPhase(Phase::cancelling);
            return;
        }
        attempt->ended = true;
    }
    setPhase(Phase::idle);
}

void RecordingService::writerFailed(const QString& message)
{
    if (m_phase == Phase::recording)
        stop(message);
}

} // namespace tessary
