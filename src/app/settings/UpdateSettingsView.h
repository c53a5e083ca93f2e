#pragma once

#include "app/settings/SettingsStyles.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace tessary {

class UpdateController;

// The General page's "Updates" section: every value comes from the update controller.
class UpdateSettingsView : public SettingsSection {
    Q_OBJECT

public:
    // The controller outlives the section.
    explicit UpdateSettingsView(UpdateController& updates, QWidget* parent = nullptr);

    // "Checks contact <host>. …"
    static QString privacyCaption(const QString& host);

    QLabel* versionValue() const { return m_version; }
    QCheckBox* automaticChecksToggle() const { return m_automaticChecks; }
    QCheckBox* automaticDownloadsToggle() const { return m_automaticDownloads; }
    QPushButton* checkButton() const { return m_check; }
    QLabel* statusLine() const { return m_status; }

private:
    void showState();

    UpdateController& m_updates;
    QLabel* m_version;
    QCheckBox* m_automaticChecks;
    QCheckBox* m_automaticDownloads;
    QPushButton* m_check;
    QLabel* m_status;
};

} // namespace tessary
