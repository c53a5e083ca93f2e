#pragma once

#include <QString>

#include <functional>

namespace tessary {

class SettingsStore;

// The one-time "Before you record" alert. Continue is remembered in the settings and the alert is never
// shown again; Cancel abandons that start, and the alert comes again at the next one.
class RecordingIntroduction {
public:
    static inline const QString acknowledgementKey =
        QStringLiteral("recordingPickerIntroductionAcknowledged");

    // Shows the alert and answers, later on the main thread, whether Continue was pressed.
    using Present = std::function<void(std::function<void(bool continued)> answered)>;

    // The settings outlive the introduction.
    RecordingIntroduction(SettingsStore& defaults, Present present);

    // Main thread. Answers true at once when the alert was acknowledged before; otherwise shows it and
    // answers whether the user chose Continue (remembered when so).
    void presentIfNeeded(std::function<void(bool proceed)> done);

private:
    SettingsStore& m_defaults;
    Present m_present;
};

} // namespace tessary
