#pragma once

#include "app/settings/SettingsPage.h"

#include <QList>
#include <optional>

class QWidget;

namespace tessary {

class LibraryModel;
class UpdateController;

// What the pages read and change: the library model and the update controller.
struct SettingsPageContext {
    LibraryModel& model;
    UpdateController& updates;
};

// The sections of a page's grouped form, top to bottom, made afresh with their initial view state; no
// selection is the General page. The Chrome Extension and AI Analysis pages show no form, and pages whose
// subsystems are not built yet have no sections.
QList<QWidget*> settingsPageSections(std::optional<SettingsPage> selection, SettingsPageContext context,
                                     QWidget* parent);

// Whether the page is shown in a grouped form (every page but Chrome Extension and AI Analysis).
bool settingsPageUsesForm(std::optional<SettingsPage> selection);

} // namespace tessary
