#include "app/model/LibraryPreferences.h"

#include "core/common/UserMessage.h"
#include "core/settings/SettingsStore.h"

namespace tessary {

LibraryPreferences::LibraryPreferences(SettingsStore& settings, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_trashRetentionDays(settings.integerValue(kTrashRetentionDaysKey, 0))
    , m_keepPreviousEdits(settings.boolOrTrue(kKeepPreviousEditsKey))
    , m_showSamples(settings.boolValue(kShowSamplesKey, false))
    , m_automaticScreenshotImport(settings.boolValue(kAutomaticScreenshotImportKey, false))
    , m_automaticallyCopyMacOSScreenshots(settings.boolOrTrue(kAutomaticallyCopyScreenshotsKey))
{}

void LibraryPreferences::write(const std::function<void()>& write)
{
    try {
        write();
    } catch (...) {
        emit writeFailed(currentUserMessage());
    }
}

void LibraryPreferences::setTrashRetentionDays(qint64 days)
{
    const bool changed = std::exchange(m_trashRetentionDays, days) != days;
    if (changed)
        emit trashRetentionDaysChanged();
    write([&] { m_settings.setInteger(kTrashRetentionDaysKey, days); });
}

void LibraryPreferences::setKeepPreviousEdits(bool keep)
{
    const bool changed = std::exchange(m_keepPreviousEdits, keep) != keep;
    if (changed)
        emit keepPreviousEditsChanged();
    write([&] { m_settings.setBool(kKeepPreviousEditsKey, keep); });
}

void LibraryPreferences::setShowSamples(bool show)
{
    const bool changed = std::exchange(m_showSamples, show) != show;
    if (changed)
        emit showSamplesChanged();
    write([&] { m_settings.setBool(kShowSamplesKey, show); });
}

void LibraryPreferences::setAutomaticScreenshotImport(bool enabled)
{
    const bool changed = std::exchange(m_automaticScreenshotImport, enabled) != enabled;
    if (changed)
        emit automaticScreenshotImportChanged();
    write([&] { m_settings.setBool(kAutomaticScreenshotImportKey, enabled); });
}

void LibraryPreferences::setAutomaticallyCopyMacOSScreenshots(bool copy)
{
    const bool changed = std::exchange(m_automaticallyCopyMacOSScreenshots, copy) != copy;
    if (changed)
        emit automaticallyCopyMacOSScreenshotsChanged();
    write([&] { m_settings.setBool(kAutomaticallyCopyScreenshotsKey, copy); });
}

} // namespace tessary
