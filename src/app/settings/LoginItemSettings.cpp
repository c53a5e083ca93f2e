/*
 * Lets the user switch launch at login on or off and shows what the login item service reports. A
 * click marks the section as updating and queues the work; the queued step calls the service,
 * records any error and reads the status again. Returning to the application also reads the
 * status. These paths end in showState, which sets the widgets from the three state members and
 * emits changed.
 */
#include "app/settings/LoginItemSettings.h"

#include "core/common/UserMessage.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

namespace tessary {

LoginItemSettings::LoginItemSettings(LoginItemService service, QWidget* parent)
    : SettingsSection(QStringLiteral("Startup"), parent)
    , m_service(std::move(service))
    , m_status(m_service.status())
{
    m_toggle = new QCheckBox(QStringLiteral("Launch at login"), this);
    m_toggle->setObjectName(QStringLiteral("launchAtLogin"));
    addRow(m_toggle);
    // clicked fires for the user's action but not for setChecked, so showState can set the box
    // without starting another registration.
    connect(m_toggle, &QCheckBox::clicked, this, [this](bool on) { setLaunchAtLogin(on); });

    m_approvalCaption = settingsNote(QString(kApprovalCaption), this);
    m_approvalButton = new QPushButton(QStringLiteral("Open Autostart Folder"), this);
    m_approvalButton->setObjectName(QStringLiteral("openAutostartFolder"));
    connect(m_approvalButton, &QPushButton::clicked, this,
            [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(m_service.autostartFolder())); });
    auto* approval = settingsButtonRow();
    approval->addWidget(m_approvalCaption, 1);
    approval->addWidget(m_approvalButton);
    addRow(approval);

    m_errorLine = settingsErrorLine(QString(), this);
    m_errorLine->setObjectName(QStringLiteral("launchAtLoginError"));
    addRow(m_errorLine);

    // A change made in the desktop's own settings shows when the user comes back.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            refreshStatus();
    });
    showState();
}

void LoginItemSettings::setLaunchAtLogin(bool on)
{
    m_updating = true;
    // The click has already flipped the box; this puts it back to the last known status and
    // disables it until the work ends.
    showState();
    // Having this as context drops the queued step if the section is destroyed first.
    QTimer::singleShot(0, this, [this, on] {
        try {
            if (on)
                m_service.registerItem();
            else
                m_service.unregister();
            m_error.reset();
        } catch (...) {
            // currentUserMessage takes no argument and is called while the exception is still
            // being handled, so it belongs inside the catch block.
            m_error = currentUserMessage();
        }
        m_updating = false;
        m_status = m_service.status();
        showState();
    });
}

void LoginItemSettings::refreshStatus()
{
    // An earlier error stays visible, since only a successful change clears m_error.
    m_status = m_service.status();
    showState();
}

void LoginItemSettings::showState()
{
    // An entry awaiting approval counts as on: the box is checked and the caption and folder
    // button appear. With enabled, the box is checked and both are hidden.
    m_toggle->setChecked(m_status == LoginItemStatus::enabled ||
                         m_status == LoginItemStatus::requiresApproval);
    m_toggle->setEnabled(!m_updating);
    const bool approval = m_status == LoginItemStatus::requiresApproval;
    m_approvalCaption->setVisible(approval);
    m_approvalButton->setVisible(approval);
    m_errorLine->setText(m_error.value_or(QString()));
    m_errorLine->setVisible(m_error.has_value());
    emit changed();
}

} // namespace tessary
