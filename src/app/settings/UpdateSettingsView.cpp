/*
 * Shows the updater's version, switches, check button and status line as a mirror of
 * UpdateController. User actions are passed to the controller, and showState then copies its
 * values back into all the widgets, so nothing here remembers a setting. The same method runs at
 * construction and on the controller's changed signal. The privacy note is the exception, written
 * once with the feed host it is given.
 */
#include "app/settings/UpdateSettingsView.h"

#include "core/update/UpdateController.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

namespace tessary {

UpdateSettingsView::UpdateSettingsView(UpdateController& updates, QWidget* parent)
    : SettingsSection(QStringLiteral("Updates"), parent)
    , m_updates(updates)
{
    auto* version = settingsButtonRow();
    version->addWidget(new QLabel(QStringLiteral("Version"), this));
    version->addStretch(1);
    m_version = new QLabel(this);
    m_version->setObjectName(QStringLiteral("versionLabel"));
    m_version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    version->addWidget(m_version);
    addRow(version);

    m_automaticChecks = new QCheckBox(QStringLiteral("Automatically check for updates"), this);
    m_automaticChecks->setObjectName(QStringLiteral("automaticChecks"));
    addRow(m_automaticChecks);
    m_automaticDownloads = new QCheckBox(QStringLiteral("Automatically download and install on quit"), this);
    m_automaticDownloads->setObjectName(QStringLiteral("automaticDownloads"));
    addRow(m_automaticDownloads);
    // The toggles show the updater's own values: one it does not take springs back.
    connect(m_automaticChecks, &QCheckBox::clicked, this, [this](bool on) {
        // clicked is sent for user action and not for setChecked, so showState can set the boxes
        // without calling the controller again. Calling showState directly corrects the box even
        // if the controller refuses the value and reports no change.
        m_updates.setAutomaticChecks(on);
        showState();
    });
    connect(m_automaticDownloads, &QCheckBox::clicked, this, [this](bool on) {
        m_updates.setAutomaticDownloads(on);
        showState();
    });

    m_check = new QPushButton(this);
    m_check->setObjectName(QStringLiteral("checkForUpdates"));
    connect(m_check, &QPushButton::clicked, &m_updates, &UpdateController::checkNow);
    auto* check = settingsButtonRow();
    check->addWidget(m_check);
    check->addStretch(1);
    addRow(check);

    m_status = settingsNote(QString(), this);
    m_status->setObjectName(QStringLiteral("updateStatus"));
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    addRow(m_status);
    // Only the host of the feed base is shown; the scheme and path are dropped.
    addRow(settingsNote(privacyCaption(QUrl(updates.bundle().feedBase).host()), this));

    connect(&m_updates, &UpdateController::changed, this, &UpdateSettingsView::showState);
    showState();
}

// Static and dependent on its argument alone, so the wording can be had without a controller or a
// widget.
QString UpdateSettingsView::privacyCaption(const QString& host)
{
    return QStringLiteral("Checks contact ") + host +
           QStringLiteral(
               ". Screenshots, OCR text, and credentials are never included. Finish recording and save "
               "or close editors before restarting to update.");
}

// Needs every widget to exist, so the constructor calls it last. It only reads from the controller
// and may run at any time and any number of times.
void UpdateSettingsView::showState()
{
    m_version->setText(m_updates.versionLabel());
    m_automaticChecks->setChecked(m_updates.automaticChecks());
    m_automaticChecks->setEnabled(m_updates.available());
    m_automaticDownloads->setChecked(m_updates.automaticDownloads());
    // Automatic downloads depend on automatic checks. Turning the checks off greys this box out,
    // but it goes on showing the controller's own value for downloads.
    m_automaticDownloads->setEnabled(m_updates.available() && m_updates.automaticChecks());
    m_check->setText(m_updates.menuTitle());
    m_check->setEnabled(m_updates.available() && m_updates.canCheck());
    m_status->setText(m_updates.status());
}

} // namespace tessary
