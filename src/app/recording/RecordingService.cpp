#include "app/recording/RecordingService.h"

#include "app/recording/RecordingRegionOverlay.h"
#include "app/recording/RecordingStartAttempt.h"
#include "core/common/Clock.h"
#include "core/common/UserMessage.h"
#include "core/library/StoredImage.h"
#include "core/library/store/ImageStore.h"
#include "core/recording/RecordingStream.h"
#include "platform/PlatformServices.h"
#include "platform/posix/FileSystem.h"

#include <QPointer>

#include <chrono>
#include <utility>

namespace tessary {

namespace {

// What the worker hands back after the capture has ended: the session as it will be saved, or the
// failure that keeps it from being saved.
struct FinishedRecording {
    RecordingSession session;
    std::optional<QString> failure;
};

} // namespace

QString RecordingService::countdownPhase(int secondsLeft)
{
    return QStringLiteral("Starting in %1\u2026").arg(secondsLeft);
}

RecordingService::RecordingService(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_worker(std::make_unique<SerialExecutor>())
{
    if (!m_services.availableBytes)
        m_services.availableBytes = [](const QString& folder) { return FileSystem::availableBytes(folder); };
    // Both go through the ordinary stop: nothing when idle, a cancel before the recording began, a wait
    // while saving.
    connect(&m_services.platform.sleepWatcher(), &SleepWatcher::aboutToSleep, this,
            [this] { stop(kSleepReason); });
    connect(&m_services.platform.screenLock(), &ScreenLockWatcher::locked, this,
            [this] { stop(kLockReason); });
}

RecordingService::~RecordingService()
{
    if (m_attempt) {
        m_attempt->stop.request_stop();
        m_attempt->timer.reset();
    }
    m_monitor.reset();
    // The capture ends before the worker, which may still hold the writer of a save under way.
    m_stream.reset();
    m_worker.reset();
}

QSize RecordingService::evenedCaptureSize(int width, int height)
{
    const double longest = std::max(width, height);
    const double scale = longest > 0 ? std::min(double(kLongestSide) / longest, 1.0) : 1.0;
    const auto evened = [scale](int side) -> int {
        const auto scaled = static_cast<qint64>(double(side) * scale);
        return scaled < 2 ? 2 : int(scaled - scaled % 2);
    };
    return QSize(evened(width), evened(height));
}

QString RecordingService::phaseText() const
{
    switch (m_phase) {
    case Phase::idle:
        return QStringLiteral("idle");
    case Phase::choosing:
        return QStringLiteral("choosing");
    case Phase::preparing:
        return QStringLiteral("preparing");
    case Phase::countdown:
        return countdownPhase(m_countdownSeconds);
    case Phase::recording:
        return QStringLiteral("recording");
    case Phase::saving:
        return QStringLiteral("saving");
    case Phase::cancelling:
        return QStringLiteral("cancelling");
    }
    return {};
}

void RecordingService::clearError()
{
    if (!m_error)
        return;
    m_error.reset();
    emit stateChanged();
}

void RecordingService::setError(const QString& message)
{
    fail(message);
    emit stateChanged();
}

void RecordingService::fail(const QString& message)
{
    m_error = message;
    emit failed(message);
}

void RecordingService::setPhase(Phase phase)
{
    m_phase = phase;
    if (phase != Phase::recording && m_services.regionOverlay)
        m_services.regionOverlay->hide();
    emit phaseChanged(phase);
    emit stateChanged();
    if (phase == Phase::idle) {
        for (const std::function<void()>& waiter : std::exchange(m_finishWaiters, {}))
            waiter();
    }
}

void RecordingService::setShowOptions(bool shown)
{
    const bool asked = shown && !m_showOptions;
    m_showOptions = shown;
    if (asked)
        emit optionsRequested();
    emit stateChanged();
}

void RecordingService::stop(std::optional<QString> reason, std::function<void()> done)
{
    if (m_phase == Phase::saving) {
        if (done)
            m_finishWaiters.push_back(std::move(done));
        return;
    }
    if (!m_stream || !m_session) {
        if (m_phase != Phase::idle)
            cancel();
        if (done) {
            // A start that is being called off ends later.
            if (m_phase == Phase::idle)
                done();
            else
                m_finishWaiters.push_back(std::move(done));
        }
        return;
    }
    // The writer's samples are stamped on the steady clock.
    const std::chrono::nanoseconds stopTime = std::chrono::steady_clock::now().time_since_epoch();
    if (done)
        m_finishWaiters.push_back(std::move(done));
    setPhase(Phase::saving);
    m_monitor.reset();

    RecordingSession session = *m_session;
    if (reason)
        session.interruption = reason;
    std::shared_ptr<RecordingStream> stream = std::move(m_stream);
    const bool askedSystemAudio = m_options.systemAudio;
    const bool askedMicrophone = m_options.microphone;
    run(*m_worker, [stream, session, stopTime, askedSystemAudio, askedMicrophone]() mutable {
        FinishedRecording finished{.session = std::move(session), .failure = std::nullopt};
        stream->stopCapture();
        try {
            const RecordingWriter::Written written = stream->writer().finish(stopTime);
            finished.session.systemAudio = written.systemAudio;
            finished.session.microphone = written.microphone;
            if (askedSystemAudio && !written.systemAudio && !finished.session.interruption)
                finished.session.interruption = kNoSystemAudioNote;
            if (written.systemAudio && written.microphone) {
                // The movie is left as it was when the mix fails: it still plays, with two audio
                // tracks, so it is kept and says why.
                try {
                    mixAudioTracks(finished.session.url.toLocalFile());
                } catch (...) {
                    if (!finished.session.interruption)
                        finished.session.interruption = kUnmixedNote;
                }
            }
            if (askedMicrophone && !written.microphone && !finished.session.interruption)
                finished.session.interruption = kNoMicrophoneNote;
        } catch (...) {
            finished.failure = currentUserMessage();
        }
        return finished;
    }).then(this, [this](Outcome<FinishedRecording> outcome) {
        FinishedRecording finished = std::move(outcome).value();
        if (finished.failure) {
            finishSave(finished.failure);
            return;
        }
        saveSession(std::move(finished.session));
    });
}

void RecordingService::saveSession(RecordingSession session)
{
    ImageStore& store = m_services.store;
    run(m_services.storeExecutor, [&store, session] {
        return store.saveRecording(session);
    }).then(this, [this](Outcome<StoredImage> outcome) {
        if (!outcome.succeeded()) {
            finishSave(userMessage(outcome.error()));
            return;
        }
        // Those who hear of the capture see the phase still "saving".
        QPointer<RecordingService> self(this);
        emit saved(outcome.value());
        if (self)
            finishSave(std::nullopt);
    });
}

void RecordingService::finishSave(std::optional<QString> failure)
{
    if (failure) {
        fail(QStringLiteral("Could not finish recording: ") + *failure +
             QStringLiteral(" Staging files were kept for recovery."));
    }
    cleanUp();
    // Those waiting for the stop return here.
    setPhase(Phase::idle);
    // Only now may a suspend that waited for the save go on.
    m_sleepDelay.reset();
}

void RecordingService::cleanUp()
{
    m_stream.reset();
    m_session.reset();
    m_target.reset();
    if (m_selector)
        m_selector->finishSelection();
}

} // namespace tessary
