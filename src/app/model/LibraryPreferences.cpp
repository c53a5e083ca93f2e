/*
 * Keeps the library's preferences in memory and passes each assignment on to the settings store.
 * The constructor reads every value once, and from then on the setters are what changes the
 * members. Each setter follows the same order: the member takes the new value, a change is
 * announced, and the value goes to the store. Failures come back through the store's own signal,
 * filtered down to the keys that belong here.
 */
#include "app/model/LibraryPreferences.h"

#include "core/settings/SettingsStore.h"

#include <utility>

namespace tessary {

LibraryPreferences::LibraryPreferences(SettingsStore& settings, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_trashRetentionDays(settings.get(setting::trashRetentionDays))
    , m_keepPreviousEdits(settings.get(setting::keepPreviousEdits))
    , m_showSamples(settings.get(setting::showSamples))
    , m_automaticScreenshotImport(settings.get(setting::automaticScreenshotImport))
    , m_automaticallyCopyMacOSScreenshots(settings.get(setting::automaticallyCopyMacOSScreenshots))
{
    // The store reports failures for all its keys, so only those that concern the library are
    // passed on.
    connect(&settings, &SettingsStore::writeFailed, this,
            [this](const QStringList& keys, const QString& message) {
                const QLatin1StringView own[] = {kTrashRetentionDaysKey, kKeepPreviousEditsKey,
                                                 kShowSamplesKey, kAutomaticScreenshotImportKey,
                                                 kAutomaticallyCopyScreenshotsKey};
                for (const QLatin1StringView key : own) {
                    if (keys.contains(key)) {
                        emit writeFailed(message);
                        // One report may name several of these keys; stopping at the first match
                        // sends its message once, not once for each key.
                        return;
                    }
                }
            });
}

void LibraryPreferences::setTrashRetentionDays(qint64 days)
{
    // The exchange stores the new value and returns the old one: going from 30 to 7 compares 30
    // with 7 and gives true, while 7 to 7 gives false. A slot that reads the getter therefore
    // already sees the new value.
    const bool changed = std::exchange(m_trashRetentionDays, days) != days;
    if (changed)
        emit trashRetentionDaysChanged();
    m_settings.set(setting::trashRetentionDays, days);
}

void LibraryPreferences::setKeepPreviousEdits(bool keep)
{
    const bool changed = std::exchange(m_keepPreviousEdits, keep) != keep;
    if (changed)
        emit keepPreviousEditsChanged();
    m_settings.set(setting::keepPreviousEdits, keep);
}

void LibraryPreferences::setShowSamples(bool show)
{
    const bool changed = std::exchange(m_showSamples, show) != show;
    if (changed)
        emit showSamplesChanged();
    m_settings.set(setting::showSamples, show);
}

void LibraryPreferences::setAutomaticScreenshotImport(bool enabled)
{
    const bool changed = std::exchange(m_automaticScreenshotImport, enabled) != enabled;
    if (changed)
        emit automaticScreenshotImportChanged();
    m_settings.set(setting::automaticScreenshotImport, enabled);
}

void LibraryPreferences::setAutomaticallyCopyMacOSScreenshots(bool copy)
{
    const bool changed = std::exchange(m_automaticallyCopyMacOSScreenshots, copy) != copy;
    if (changed)
        emit automaticallyCopyMacOSScreenshotsChanged();
    m_settings.set(setting::automaticallyCopyMacOSScreenshots, copy);
}

} // namespace tessary
