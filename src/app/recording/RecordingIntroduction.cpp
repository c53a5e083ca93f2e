#include "app/recording/RecordingIntroduction.h"

#include "core/settings/SettingsStore.h"

#include <utility>

namespace tessary {

RecordingIntroduction::RecordingIntroduction(SettingsStore& defaults, Present present)
    : m_defaults(defaults)
    , m_present(std::move(present))
{}

void RecordingIntroduction::presentIfNeeded(std::function<void(bool)> done)
{
    if (m_defaults.boolValue(acknowledgementKey, false)) {
        done(true);
        return;
    }
    m_present([this, done = std::move(done)](bool continued) {
        // A failed settings write only means the alert comes again next time; the start goes on.
        if (continued) {
            try {
                m_defaults.setBool(acknowledgementKey, true);
            } catch (...) {
            }
        }
        done(continued);
    });
}

} // namespace tessary
