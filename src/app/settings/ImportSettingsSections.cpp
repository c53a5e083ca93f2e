/*
 * Shows and steers two ways of importing images: the system's own screenshots and a dedicated
 * inbox folder. Clicks go out to the watched folders, the preferences or the library's wake
 * routine, while what is displayed comes back from LibraryImports and LibraryPreferences. Their
 * change signals lead to each section's showState, which reads the model afresh and sets the
 * widgets from it. The sections keep no copy of that state.
 */
#include "app/settings/ImportSettingsSections.h"

#include "app/model/LibraryImports.h"
#include "app/model/LibraryPreferences.h"
#include "app/model/WatchedFolders.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>

namespace tessary {

const QString WatchedFolderSection::kOffText =
    QStringLiteral("Off \u2022 choose a dedicated screenshot inbox");

// m_library is a copy of the struct, but its parts are references, so it reaches the same library
// objects as the caller's.
SystemScreenshotsSection::SystemScreenshotsSection(const LibrarySettingsParts& library, QWidget* parent)
    : SettingsSection(QStringLiteral("System screenshots"), parent)
    , m_library(library)
{
    LibraryPreferences& preferences = library.preferences;
    LibraryImports& imports = library.imports;

    m_import = new QCheckBox(QStringLiteral("Automatically import system screenshots"), this);
    m_import->setObjectName(QStringLiteral("automaticScreenshotImport"));
    // The switch asks the model, which stores the choice itself and may refuse to start.
    connect(m_import, &QCheckBox::toggled, this, [this](bool on) {
        m_library.watchedFolders.startAutomaticScreenshotImport(on);
        // Runs whatever the model decided, so a refused switch returns to the stored value without
        // waiting for a signal.
        showState();
    });
    addRow(m_import);
    addRow(settingsNote(
        QStringLiteral("Keep using your desktop's screenshot keys. New screenshots saved to your "
                       "Screenshots folder move into the library after their saved copies are "
                       "verified. Existing files and other images are left alone."),
        this));

    m_copy = new QCheckBox(QStringLiteral("Automatically copy system screenshots"), this);
    m_copy->setObjectName(QStringLiteral("automaticallyCopyMacOSScreenshots"));
    // The box writes straight to the preference; the refresh of this section comes back through
    // the preference's own change signal, connected below.
    connect(m_copy, &QCheckBox::toggled, &preferences,
            &LibraryPreferences::setAutomaticallyCopyMacOSScreenshots);
    addRow(m_copy);
    addRow(settingsNote(
        QStringLiteral("Copy new screenshots to the clipboard and show a preview, ready to paste "
                       "with Ctrl+V. Turn this off to keep importing without replacing your "
                       "clipboard. Protected captures never copy automatically."),
        this));

    // The spinner and its text sit in one widget so that showState can hide the whole row with a
    // single call.
    m_connecting = new QWidget(this);
    auto* connecting = settingsButtonRow();
    connecting->setContentsMargins(0, 0, 0, 0);
    m_connecting->setLayout(connecting);
    auto* spinner = new QProgressBar(m_connecting);
    // An equal minimum and maximum of 0 makes Qt draw a moving busy bar instead of a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(60);
    connecting->addWidget(spinner);
    connecting->addWidget(
        new QLabel(QStringLiteral("Connecting to the Screenshots folder\u2026"), m_connecting));
    connecting->addStretch(1);
    addRow(m_connecting);
    m_watching =
        settingsAccentLabel(QStringLiteral("emblem-ok-symbolic"),
                            QStringLiteral("Watching the Screenshots folder for new screenshots"), this);
    m_watching->setFont(settingsCaptionFont());
    addRow(m_watching);

    m_error = settingsErrorLine(QString(), this);
    m_error->setObjectName(QStringLiteral("screenshotImportError"));
    addRow(m_error);
    m_retry = new QPushButton(QStringLiteral("Retry"), this);
    // Retrying is the same request as switching the import on. Nothing is refreshed here; the
    // outcome shows when LibraryImports signals a change.
    connect(m_retry, &QPushButton::clicked, this,
            [this] { m_library.watchedFolders.startAutomaticScreenshotImport(true); });
    // A missing folder is made here, and the import starts in it.
    m_create = new QPushButton(QStringLiteral("Create Screenshots Folder"), this);
    connect(m_create, &QPushButton::clicked, this,
            [this] { m_library.watchedFolders.createScreenshotFolder(); });
    auto* retryRow = settingsButtonRow();
    retryRow->addWidget(m_create);
    retryRow->addWidget(m_retry);
    retryRow->addStretch(1);
    addRow(retryRow);

    m_warning = settingsWarningLine(QString(), this);
    m_warning->setObjectName(QStringLiteral("screenshotCleanupWarning"));
    addRow(m_warning);
    m_retryCleanup = new QPushButton(QStringLiteral("Retry Screenshots folder cleanup"), this);
    // Cleanup has no call of its own here, so the button runs the whole wake routine. didWake must
    // be set, since calling an empty std::function throws.
    connect(m_retryCleanup, &QPushButton::clicked, this, [this] { m_library.didWake(); });
    auto* cleanupRow = settingsButtonRow();
    cleanupRow->addWidget(m_retryCleanup);
    cleanupRow->addStretch(1);
    addRow(cleanupRow);

    addRow(settingsNote(
        QStringLiteral("Keep Tessary running, or enable Launch at login in General. Missed "
                       "screenshots are imported on relaunch without replacing your clipboard. If "
                       "your screenshot tool saves elsewhere, set it to save into Screenshots in "
                       "your Pictures folder. Clipboard-only captures are not imported."),
        this));

    // The braced list deduces one pointer type, so a signal can join this loop only if its
    // signature matches the others; one with different parameters needs its own connect.
    for (const auto signal :
         {&LibraryImports::startingScreenshotImportChanged, &LibraryImports::screenshotImportRunningChanged,
          &LibraryImports::screenshotImportErrorChanged, &LibraryImports::screenshotCleanupWarningChanged})
        connect(&imports, signal, this, &SystemScreenshotsSection::showState);
    connect(&preferences, &LibraryPreferences::automaticScreenshotImportChanged, this,
            &SystemScreenshotsSection::showState);
    connect(&preferences, &LibraryPreferences::automaticallyCopyMacOSScreenshotsChanged, this,
            &SystemScreenshotsSection::showState);
    // Must come after the last widget is made, because showState dereferences nearly all of the
    // member pointers.
    showState();
}

void SystemScreenshotsSection::showState()
{
    const LibraryPreferences& preferences = m_library.preferences;
    const LibraryImports& imports = m_library.imports;
    {
        // What the model holds, also after it refused the user's switch.
        const QSignalBlocker quiet(m_import);
        // Without the blocker, a changed value would emit toggled, and the handler would ask the
        // model to start or stop the import in the middle of a refresh.
        m_import->setChecked(preferences.automaticScreenshotImport());
    }
    {
        // This box's toggled signal leads to the preference setter, so an unblocked change would
        // write back the value just read.
        const QSignalBlocker quiet(m_copy);
        m_copy->setChecked(preferences.automaticallyCopyMacOSScreenshots());
    }
    // With the import off, the copy switch is greyed out but keeps showing its stored value, which
    // applies again once the import is on.
    m_copy->setEnabled(preferences.automaticScreenshotImport());
    m_connecting->setVisible(imports.startingScreenshotImport());
    // Starting takes precedence over running, so the connecting and watching rows are never
    // visible together.
    m_watching->setVisible(!imports.startingScreenshotImport() && imports.screenshotImportRunning());
    const std::optional<QString>& error = imports.screenshotImportError();
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value());
    // At most one of the two buttons shows. An error with the folder missing offers Create, an
    // error with the folder present offers Retry, and no error hides both, whatever the folder's
    // state.
    const bool missing = error.has_value() && m_library.watchedFolders.screenshotFolderMissing();
    m_create->setVisible(missing);
    m_retry->setVisible(error.has_value() && !missing);
    // The cleanup warning is independent of the import error, so both lines can be visible at
    // once, each with its own button.
    const std::optional<QString>& warning = imports.screenshotCleanupWarning();
    m_warning->setText(warning.value_or(QString()));
    m_warning->setVisible(warning.has_value());
    m_retryCleanup->setVisible(warning.has_value());
}

WatchedFolderSection::WatchedFolderSection(const LibrarySettingsParts& library, QWidget* parent)
    : SettingsSection(QStringLiteral("Watched folder"), parent)
    , m_library(library)
{
    m_choose = new QPushButton(QStringLiteral("Choose dedicated inbox\u2026"), this);
    connect(m_choose, &QPushButton::clicked, this,
            [this] { m_library.watchedFolders.chooseWatchedFolder(); });
    m_stop = new QPushButton(QStringLiteral("Stop"), this);
    connect(m_stop, &QPushButton::clicked, this, [this] { m_library.watchedFolders.stopWatchingFolder(); });
    auto* buttons = settingsButtonRow();
    buttons->addWidget(m_choose);
    buttons->addWidget(m_stop);
    buttons->addStretch(1);
    addRow(buttons);
    m_folder = settingsPlainCaption(QString(), this);
    m_folder->setObjectName(QStringLiteral("watchedFolder"));
    addRow(m_folder);
    addRow(settingsNote(
        QStringLiteral("Existing images are skipped on first selection. Your folder is remembered, "
                       "and missed arrivals are imported after relaunch or wake. New images must "
                       "stabilize and decode; sources are kept. Imports never replace your "
                       "clipboard. Use a dedicated inbox outside the image store; subfolders are "
                       "not imported."),
        this));

    // The folder and the watching flag change separately, and either one alone must refresh the
    // section.
    connect(&library.imports, &LibraryImports::watchedFolderChanged, this, &WatchedFolderSection::showState);
    connect(&library.imports, &LibraryImports::watchingChanged, this, &WatchedFolderSection::showState);
    showState();
}

void WatchedFolderSection::showState()
{
    const LibraryImports& imports = m_library.imports;
    // Stop follows the watching flag while the text follows the folder. A folder that is set but
    // not being watched therefore shows its path without a Stop button.
    m_stop->setVisible(imports.watching());
    m_folder->setText(imports.watchedFolder().value_or(kOffText));
}

} // namespace tessary
