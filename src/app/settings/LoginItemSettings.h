#pragma once

#include "app/settings/SettingsStyles.h"
#include "core/startup/LoginItemService.h"

#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace tessary {

// The General page's "Startup" section: launch at login through the autostart entry. Its state lives as
// long as the section is shown.
class LoginItemSettings : public SettingsSection {
    Q_OBJECT

public:
    static constexpr QLatin1StringView kApprovalCaption{
        "Allow Tessary in your desktop's startup applications to finish enabling startup."};

    explicit LoginItemSettings(QWidget* parent = nullptr)
        : LoginItemSettings(LoginItemService(), parent)
    {}
    LoginItemSettings(LoginItemService service, QWidget* parent = nullptr);

    LoginItemStatus status() const { return m_status; }
    bool updating() const { return m_updating; }
    const std::optional<QString>& error() const { return m_error; }

    // Registers or removes the entry after this returns; the toggle keeps the old state meanwhile.
    void setLaunchAtLogin(bool on);
    // Reads the entry again, as when the application becomes active.
    void refreshStatus();

    QCheckBox* toggle() const { return m_toggle; }
    QLabel* approvalCaption() const { return m_approvalCaption; }
    QPushButton* approvalButton() const { return m_approvalButton; }
    QLabel* errorLine() const { return m_errorLine; }

signals:
    // After every change of status, updating or error.
    void changed();

private:
    void showState();

    LoginItemService m_service;
    LoginItemStatus m_status;
    bool m_updating = false;
    std::optional<QString> m_error;
    QCheckBox* m_toggle;
    QLabel* m_approvalCaption;
    QPushButton* m_approvalButton;
    QLabel* m_errorLine;
};

} // namespace tessary
