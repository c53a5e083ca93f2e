#pragma once

#include "app/settings/LibrarySettingsParts.h"
#include "app/settings/SettingsPage.h"

#include <QList>
#include <optional>

class QWidget;

namespace tessary {

class FileManager;
class ShortcutRegistry;
class UpdateController;

// What the pages read and change: the library's parts, the update controller and the system-wide shortcuts
// (none in profiling mode).
struct SettingsPageContext {
    LibrarySettingsParts library;
    UpdateController& updates;
    ShortcutRegistry* shortcuts = nullptr;
    // Opens the contact form in the browser; none opens nothing.
    FileManager* opener = nullptr;
};

// The sections of a page's grouped form, top to bottom, made afresh with their initial view state; no
// selection is the General page. The Chrome Extension and AI Analysis pages show no form, and pages whose
// subsystems are not built yet have no sections.
QList<QWidget*> settingsPageSections(std::optional<SettingsPage> selection, SettingsPageContext context,
                                     QWidget* parent);

// Whether the page is shown in a grouped form (every page but Chrome Extension and AI Analysis).
bool settingsPageUsesForm(std::optional<SettingsPage> selection);

} // namespace tessary
