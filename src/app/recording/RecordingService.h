#pragma once

#include "app/capture/CaptureService.h"
#include "app/recording/RecordingSelector.h"
#include "core/common/Pending.h"
#include "core/common/SerialExecutor.h"
#include "core/common/Timestamp.h"
#include "core/recording/RecordingSession.h"
#include "core/recording/RecordingStream.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace tessary {

class Clock;
class ClockTimer;
class ImageStore;
class PlatformServices;
class RecordingIntroduction;
class RecordingRegionOverlay;
class RecordingStream;
class SleepDelay;
struct StoredImage;

// The one controller of screen recording: its phase, the options the user confirms, and every object of
// the running recording. Lives on the main thread; capture work (opening the stream, stopping it, finishing
// and mixing the movie) runs on a worker of its own and the store's calls on the store's executor, so the
// main thread never waits for either. Every phase text is shown to the user as it is.
class RecordingService : public QObject {
    Q_OBJECT

public:
    // The options sheet is open while "choosing"; "countdown" counts the seconds down to the recording.
    enum class Phase { idle, choosing, preparing, countdown, recording, saving, cancelling };
    Q_ENUM(Phase)
    // "Starting in 3…" and so on.
    static QString countdownPhase(int secondsLeft);

    // Stop reasons.
    static inline const QString kSleepReason = QStringLiteral("Stopped when this computer went to sleep");
    static inline const QString kLockReason = QStringLiteral("Stopped when the screen locked");
    static inline const QString kStartupCancelReason = QStringLiteral("Recording cancelled during startup");
    static inline const QString kLowDiskReason = QStringLiteral("Stopped because disk space is low");
    static inline const QString kWindowClosedReason =
        QStringLiteral("The selected window closed or became unavailable");
    static inline const QString kDisplayGoneReason = QStringLiteral("The capture display disconnected");
    static inline const QString kMicrophoneGoneReason = QStringLiteral("The microphone disconnected");
    static inline const QString kNoSystemAudioNote = QStringLiteral("System audio was unavailable");
    static inline const QString kNoMicrophoneNote = QStringLiteral("Microphone audio was unavailable");
    static inline const QString kUnmixedNote = QStringLiteral("The audio tracks could not be mixed");
    static inline const QString kSleepDelayReason = QStringLiteral("Saving a screen recording");

    static constexpr qint64 kLowDiskThreshold = 100'000'000;
    static constexpr int kLongestSide = 1920;

    struct Services {
        ImageStore& store;
        // Where every call of the store runs.
        SerialExecutor& storeExecutor;
        // The screen, windows, sound, sleep and screen lock; each is asked for when first needed, so a
        // session that never records opens nothing for it.
        PlatformServices& platform;
        Clock& clock;
        // Makes the selector of each recording; without one no recording can be chosen.
        std::function<std::unique_ptr<RecordingSelector>()> selectorFactory{};
        // The first-use alert; none proceeds at once.
        RecordingIntroduction* introduction = nullptr;
        // The outline of a region recording; none shows nothing.
        RecordingRegionOverlay* regionOverlay = nullptr;
        // Bytes free for the folder's volume; nothing when it cannot be told. Throws when the lookup fails.
        std::function<std::optional<qint64>(const QString& folder)> availableBytes{};
    };

    // Every service outlives this one.
    explicit RecordingService(Services services, QObject* parent = nullptr);
    ~RecordingService() override;

    // The width and height a capture of width x height is recorded at: the longest side at most 1920,
    // both even and at least 2.
    static QSize evenedCaptureSize(int width, int height);

    Phase phase() const { return m_phase; }
    // The phase as the user reads it: "idle", "choosing", "Starting in 3…", "recording" and so on.
    QString phaseText() const;
    // Any phase but idle.
    bool isActive() const { return m_phase != Phase::idle; }
    // Whether a selector can be made at all.
    bool canRecord() const { return bool(m_services.selectorFactory); }
    qint64 elapsed() const { return m_elapsed; }
    bool showOptions() const { return m_showOptions; }
    const QString& targetLabel() const { return m_targetLabel; }
    const QString& dimensions() const { return m_dimensions; }
    const std::optional<QString>& error() const { return m_error; }
    void clearError();
    // Shows a failure: in the options sheet while it is open, else through the owner.
    void setError(const QString& message);
    const std::optional<RecordingSelector::Target>& target() const { return m_target; }

    // The options, as the options sheet leaves them; the next recording starts with them.
    const RecordingOptions& options() const { return m_options; }
    void setOptions(RecordingOptions options) { m_options = std::move(options); }

    // Asks what to record; only from "idle".
    void start(CaptureService::Mode mode);
    // Abandons a recording that has not begun; nothing in "recording" and "saving".
    void cancel();
    // Stops and saves a running recording (reason becomes its interruption note), cancels one not begun,
    // waits for a save under way. done runs once the service is back in "idle" (at once when nothing ran).
    void stop(std::optional<QString> reason = std::nullopt, std::function<void()> done = {});
    // The options sheet's Start Recording, with the options as they are.
    void confirmOptions();

signals:
    // After every change of phase, options sheet, error or elapsed time.
    void stateChanged();
    // After a change of phase, before stateChanged.
    void phaseChanged(RecordingService::Phase phase);
    // A target was chosen: the options sheet is to be shown.
    void optionsRequested();
    // A recording was saved into the store; the service is back to idle right after.
    void saved(const StoredImage& image);
    // A failure to show: the service keeps it as error until cleared.
    void failed(const QString& message);

private:
    struct StartAttempt;

    void setPhase(Phase phase);
    void fail(const QString& message);
    void setShowOptions(bool shown);
    // The steps of a start, in their order (RecordingStart.cpp).
    Pending<void> introduce(const std::shared_ptr<StartAttempt>& attempt);
    Pending<RecordingSelector::Target> select(StartAttempt& attempt, CaptureService::Mode mode);
    Pending<void> askForOptions(StartAttempt& attempt, RecordingSelector::Target target);
    Pending<void> countDown(StartAttempt& attempt);
    void countdownSecond(StartAttempt& attempt, int secondsLeft, std::function<void(Outcome<void>)> done);
    Pending<RecordingSession> stage(StartAttempt& attempt);
    Pending<std::shared_ptr<RecordingStream>> open(StartAttempt& attempt, RecordingSession session);
    void begin(const std::shared_ptr<StartAttempt>& attempt,
               Outcome<std::shared_ptr<RecordingStream>> opened);
    void endStart(const std::shared_ptr<StartAttempt>& attempt, std::exception_ptr failure);
    void writerFailed(const QString& message);
    // Stop and save (RecordingService.cpp).
    void saveSession(RecordingSession session);
    void finishSave(std::optional<QString> failure);
    void cleanUp();
    // Monitor (RecordingMonitor.cpp).
    void startMonitor();
    void tick();
    void requestStop(const QString& reason);
    std::optional<QString> failingCheck();

    Services m_services;
    Phase m_phase = Phase::idle;
    // While counting down: the seconds left.
    int m_countdownSeconds = 0;
    RecordingOptions m_options{.cursor = true};
    qint64 m_elapsed = 0;
    bool m_showOptions = false;
    QString m_targetLabel;
    QString m_dimensions;
    std::optional<QString> m_error;

    std::unique_ptr<RecordingSelector> m_selector;
    std::optional<RecordingSelector::Target> m_target;
    std::optional<RecordingSession> m_session;
    std::shared_ptr<RecordingStream> m_stream;
    std::optional<Timestamp> m_beganAt;
    std::unique_ptr<ClockTimer> m_monitor;
    // The start under way, or the last one.
    std::shared_ptr<StartAttempt> m_attempt;
    std::vector<std::function<void()>> m_finishWaiters;
    // Keeps a suspend waiting from the start of a recording until its save has ended.
    std::unique_ptr<SleepDelay> m_sleepDelay;
    // Capture work that blocks: opening, stopping, finishing and mixing.
    std::unique_ptr<SerialExecutor> m_worker;
};

} // namespace tessary
