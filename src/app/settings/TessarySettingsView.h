#pragma once

#include "app/settings/LibrarySettingsParts.h"
#include "app/settings/SettingsPage.h"

#include <QWidget>
#include <optional>

class QLabel;
class QListWidget;
class QPushButton;
class QVBoxLayout;

namespace tessary {

class ApplicationActivity;
class LibraryModel;
class ShortcutRegistry;
class UpdateController;

// The settings window's content: a sidebar of the pages in three groups with the Quit row at its foot, and
// the selected page's title over its content. Disabled as a whole while the application is quitting.
// The parts of the model the settings pages work through.
LibrarySettingsParts librarySettingsParts(LibraryModel& model);

class TessarySettingsView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSidebarWidth = 200;
    static constexpr QSize kMinimumSize{780, 560};

    // The model, controller, gate and shortcuts outlive the view; without shortcuts (none are registered
    // in profiling mode) the page has no recorders.
    TessarySettingsView(LibraryModel& model, UpdateController& updates, ApplicationActivity& activity,
                        ShortcutRegistry* shortcuts, QWidget* parent = nullptr);

    const std::optional<SettingsPage>& selection() const { return m_selection; }
    // Shows the page, its content made afresh.
    void setSelection(std::optional<SettingsPage> page);

    QListWidget* sidebar() const { return m_sidebar; }
    QPushButton* quitRow() const { return m_quit; }
    QLabel* pageTitle() const { return m_title; }
    // The selected page's content: a grouped form, or the page's own view.
    QWidget* pageContent() const { return m_content; }

signals:
    // The Quit row or Ctrl+Q: the quit flow decides.
    void quitRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeSidebar();
    void showPage();

    LibraryModel& m_model;
    UpdateController& m_updates;
    ApplicationActivity& m_activity;
    ShortcutRegistry* m_shortcuts;
    std::optional<SettingsPage> m_selection;
    QListWidget* m_sidebar = nullptr;
    QPushButton* m_quit = nullptr;
    QLabel* m_title = nullptr;
    QVBoxLayout* m_pageColumn = nullptr;
    QWidget* m_content = nullptr;
};

} // namespace tessary
