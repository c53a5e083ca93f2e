#pragma once

#include "core/settings/SettingsTable.h"

#include <QLatin1StringView>
#include <QObject>
#include <QString>

namespace tessary {

class SettingsStore;

// The library's preferences in the user's settings: read once at construction, each handed to the
// settings as it is assigned. A preference announces itself only when its value changes; its key is
// written even when the value stays if the file holds it in another form, which puts a damaged stored
// value right. A value that cannot be written stays as assigned here and the failure is reported.
class LibraryPreferences : public QObject {
    Q_OBJECT

public:
    static constexpr QLatin1StringView kTrashRetentionDaysKey = setting::trashRetentionDays.key;
    static constexpr QLatin1StringView kKeepPreviousEditsKey = setting::keepPreviousEdits.key;
    static constexpr QLatin1StringView kShowSamplesKey = setting::showSamples.key;
    static constexpr QLatin1StringView kAutomaticScreenshotImportKey = setting::automaticScreenshotImport.key;
    static constexpr QLatin1StringView kAutomaticallyCopyScreenshotsKey =
        setting::automaticallyCopyMacOSScreenshots.key;

    // The settings outlive the preferences.
    explicit LibraryPreferences(SettingsStore& settings, QObject* parent = nullptr);

    qint64 trashRetentionDays() const { return m_trashRetentionDays; }
    void setTrashRetentionDays(qint64 days);
    bool keepPreviousEdits() const { return m_keepPreviousEdits; }
    void setKeepPreviousEdits(bool keep);
    bool showSamples() const { return m_showSamples; }
    void setShowSamples(bool show);
    bool automaticScreenshotImport() const { return m_automaticScreenshotImport; }
    void setAutomaticScreenshotImport(bool enabled);
    bool automaticallyCopyMacOSScreenshots() const { return m_automaticallyCopyMacOSScreenshots; }
    void setAutomaticallyCopyMacOSScreenshots(bool copy);

signals:
    void trashRetentionDaysChanged();
    void keepPreviousEditsChanged();
    void showSamplesChanged();
    void automaticScreenshotImportChanged();
    void automaticallyCopyMacOSScreenshotsChanged();
    // A value could not be written to the settings file; message says why. It comes once the settings'
    // writer has tried, or when they are flushed.
    void writeFailed(const QString& message);

private:
    SettingsStore& m_settings;
    qint64 m_trashRetentionDays = 0;
    bool m_keepPreviousEdits = true;
    bool m_showSamples = false;
    bool m_automaticScreenshotImport = false;
    bool m_automaticallyCopyMacOSScreenshots = true;
};

} // namespace tessary
