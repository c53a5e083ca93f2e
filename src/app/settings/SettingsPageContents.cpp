/*
 * Chooses and creates the section widgets for a settings page, handing each the parts of the
 * context it works with. A call makes new widgets under the given parent and returns them in
 * display order; it neither lays them out nor keeps them.
 */
#include "app/settings/SettingsPageContents.h"

#include "app/settings/CaptureSettingsSections.h"
#include "app/settings/FeedbackSettingsSection.h"
#include "app/settings/ImportSettingsSections.h"
#include "app/settings/LoginItemSettings.h"
#include "app/settings/MaintenanceSettingsSections.h"
#include "app/settings/OCRQueueControls.h"
#include "app/settings/StorageSettingsSections.h"
#include "app/settings/UpdateSettingsView.h"
#include "platform/PlatformServices.h"

namespace tessary {

QList<QWidget*> settingsPageSections(std::optional<SettingsPage> selection, SettingsPageContext context,
                                     QWidget* parent)
{
    switch (selection.value_or(SettingsPage::general)) {
    case SettingsPage::general:
        return {new LoginItemSettings(parent), new UpdateSettingsView(context.updates, parent),
                new FeedbackSettingsSection(context.opener, parent)};
    case SettingsPage::ocr:
        return {new OCRQueueControls(context.library.ocrQueue, parent)};
    case SettingsPage::capture: {
        QList<QWidget*> sections{new SystemScreenshotsSection(context.library, parent)};
        // Without shortcuts the section is left out and the other two keep their order, so the
        // page has two sections instead of three.
        if (context.shortcuts)
            sections.append(new KeyboardShortcutsSection(*context.shortcuts, parent));
        sections.append(new ScreenAccessSection(PlatformServices::readsScreenThroughPortal(), parent));
        return sections;
    }
    case SettingsPage::images:
        return {new ImagesSettingsSection(context.library.preferences, parent),
                new StorageSettingsSection(context.library, parent)};
    case SettingsPage::imports:
        // The Capture page creates this section too. Each page needs an instance of its own,
        // because a widget can sit under only one parent.
        return {new SystemScreenshotsSection(context.library, parent),
                new WatchedFolderSection(context.library, parent)};
    case SettingsPage::backup:
        return {new BackupSettingsSection(context.library, parent)};
    case SettingsPage::search:
        return {new SearchIndexSection(context.library, parent)};
    // These are listed instead of using a default, so that a compiler can warn when a new page is
    // missing from the switch.
    case SettingsPage::chrome:
    case SettingsPage::protection:
    case SettingsPage::ai:
        break;
    }
    return {};
}

bool settingsPageUsesForm(std::optional<SettingsPage> selection)
{
    // An empty selection is unequal to any page, so it gives true, in line with the General page
    // it stands for. Protection gives true as well, although its list of sections is empty.
    return selection != SettingsPage::chrome && selection != SettingsPage::ai;
}

} // namespace tessary
