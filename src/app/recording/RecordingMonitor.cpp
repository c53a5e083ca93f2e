// The once-a-second watch over a running recording: its elapsed time, and the conditions that end it.

#include "app/recording/RecordingRegionOverlay.h"
#include "app/recording/RecordingService.h"
#include "core/common/Clock.h"
#include "core/common/UserMessage.h"
#include "core/recording/RecordingStream.h"
#include "platform/PlatformServices.h"
#include "platform/ScreenGrabber.h"
#include "platform/WindowList.h"

#include <QFileInfo>
#include <QPointer>

#include <chrono>
#include <cmath>

namespace tessary {

// Arms a single wait of one second. tick() drops the timer and calls this again at its end, so
// slow checks delay the next tick instead of letting ticks pile up.
void RecordingService::startMonitor()
{
    QPointer<RecordingService> self(this);
    m_monitor = m_services.clock.startTimer(std::chrono::seconds(1), this, [self] {
        if (self)
            self->tick();
    });
}

void RecordingService::tick()
{
    m_monitor.reset();
    if (m_phase != Phase::recording)
        return;
    // Elapsed time is the difference of two clock readings, not a count of ticks, so late ticks
    // add up to no error. Fractions are cut: 12.9 seconds shows as 12. Without a start time it
    // stays 0.
    const double seconds = m_beganAt ? m_services.clock.now().unixSeconds - m_beganAt->unixSeconds : 0.0;
    m_elapsed = static_cast<qint64>(std::trunc(seconds));
    emit stateChanged();
    if (m_services.regionOverlay)
        m_services.regionOverlay->show(m_elapsed);
    if (const std::optional<QString> reason = failingCheck()) {
        requestStop(*reason);
        // Returning without a new timer ends the watch, so one failure asks for one stop.
        return;
    }
    // Read again because listeners of stateChanged may have ended the recording since the check at
    // the top.
    if (m_phase == Phase::recording)
        startMonitor();
}

// Returns the first reason found to end the recording, or nothing to let it go on.
std::optional<QString> RecordingService::failingCheck()
{
    if (m_session) {
        // The staged movie's folder: the library's Staging folder.
        const QString folder = QFileInfo(m_session->url.toLocalFile()).absolutePath();
        try {
            const std::optional<qint64> available = m_services.availableBytes(folder);
            // Free space that cannot be told ends the recording just as too little does.
            if (!available || *available < kLowDiskThreshold)
                return kLowDiskReason;
        } catch (...) {
            return currentUserMessage();
        }
    }
    // The disk is checked at every tick, the window, display and microphone only at even seconds:
    // at 7 the method returns here, at 8 it goes on.
    if (m_elapsed % 2 != 0 || !m_target)
        return std::nullopt;
    // A window the list cannot tell about counts as present.
    if (m_target->capture.window && !m_services.platform.windows().windowExists(*m_target->capture.window))
        return kWindowClosedReason;
    if (m_target->displayID) {
        bool present = false;
        for (const ScreenDisplay& display : m_services.platform.screen().displays())
            present = present || display.name == *m_target->displayID;
        if (!present)
            return kDisplayGoneReason;
    }
    // An empty ID stands for the system default, which names no particular device that could go
    // missing.
    if (m_options.microphone && !m_options.microphoneID.isEmpty()) {
        bool present = false;
        for (const MicrophoneDevice& device : microphoneDevices(m_services.platform.audio()))
            present = present || device.uniqueID == m_options.microphoneID;
        if (!present)
            return kMicrophoneGoneReason;
    }
    return std::nullopt;
}

void RecordingService::requestStop(const QString& reason)
{
    // A separate step: the monitor never waits for the stop.
    QPointer<RecordingService> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, reason] {
            if (self)
                self->stop(reason);
        },
        Qt::QueuedConnection);
}

} // namespace tessary
