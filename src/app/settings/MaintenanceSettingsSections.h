#pragma once

#include "app/settings/LibrarySettingsParts.h"
#include "app/settings/SettingsStyles.h"

class QPushButton;

namespace tessary {

// The Backup & Restore page: a verified backup of the whole library, or a restore into a new one.
class BackupSettingsSection : public SettingsSection {
    Q_OBJECT

public:
    explicit BackupSettingsSection(const LibrarySettingsParts& library, QWidget* parent = nullptr);

    QPushButton* backUpButton() const { return m_backUp; }
    QPushButton* restoreButton() const { return m_restore; }

private:
    void showState();

    LibrarySettingsParts m_library;
    QPushButton* m_backUp;
    QPushButton* m_restore;
};

// The Search page: reconciling the originals with the database and rebuilding the search index.
class SearchIndexSection : public SettingsSection {
    Q_OBJECT

public:
    explicit SearchIndexSection(const LibrarySettingsParts& library, QWidget* parent = nullptr);

    QPushButton* reconcileButton() const { return m_reconcile; }
    QPushButton* rebuildButton() const { return m_rebuild; }

private:
    void showState();

    LibrarySettingsParts m_library;
    QPushButton* m_reconcile;
    QPushButton* m_rebuild;
};

} // namespace tessary
