/*
 * Offers the library's slow maintenance jobs: backup, restore, reconciling original files and
 * rebuilding the search index. The buttons only start a job through the backups object or a
 * callback in the library parts. Progress comes back separately, as change signals from
 * LibraryFeedback and LibrarySearch, and showState then reads the flags again to set button texts
 * and enabled states. Both constructors call showState last, so a job already running is shown
 * from the start.
 */
#include "app/settings/MaintenanceSettingsSections.h"

#include "app/model/LibraryBackups.h"
#include "app/model/LibraryFeedback.h"
#include "app/model/LibrarySearch.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace tessary {

BackupSettingsSection::BackupSettingsSection(const LibrarySettingsParts& library, QWidget* parent)
    : SettingsSection(QStringLiteral("Backup and restore"), parent)
    , m_library(library)
{
    // Made without a text because showState chooses between the idle and the running one.
    m_backUp = new QPushButton(this);
    m_backUp->setObjectName(QStringLiteral("backUpLibrary"));
    connect(m_backUp, &QPushButton::clicked, this, [this] { m_library.backups.backUpLibrary(); });
    m_restore = new QPushButton(QStringLiteral("Restore Backup\u2026"), this);
    m_restore->setObjectName(QStringLiteral("restoreBackup"));
    connect(m_restore, &QPushButton::clicked, this, [this] { m_library.backups.restoreBackup(); });
    auto* buttons = settingsButtonRow();
    buttons->addWidget(m_backUp);
    buttons->addWidget(m_restore);
    buttons->addStretch(1);
    addRow(buttons);
    addRow(
        settingsNote(QStringLiteral("Backups include the database, originals, edited revisions and Trash. "
                                    "Restore creates a separate library and selects it for your next launch; "
                                    "the current library remains intact."),
                     this));

    connect(&library.feedback, &LibraryFeedback::backingUpChanged, this, &BackupSettingsSection::showState);
    // busy is watched as well as backingUp, because other work reported by the feedback object
    // also has to lock these buttons.
    connect(&library.feedback, &LibraryFeedback::busyChanged, this, &BackupSettingsSection::showState);
    showState();
}

void BackupSettingsSection::showState()
{
    const bool backingUp = m_library.feedback.backingUp();
    m_backUp->setText(backingUp ? QStringLiteral("Backing Up\u2026")
                                : QStringLiteral("Back Up Library\u2026"));
    // Either flag disables both buttons, so a restore cannot be started from here during a backup.
    // When busy alone is set, the buttons are disabled but the first still reads "Back Up
    // Library".
    const bool enabled = !backingUp && !m_library.feedback.busy();
    m_backUp->setEnabled(enabled);
    m_restore->setEnabled(enabled);
}

SearchIndexSection::SearchIndexSection(const LibrarySettingsParts& library, QWidget* parent)
    : SettingsSection(QStringLiteral("Search index"), parent)
    , m_library(library)
{
    m_reconcile = new QPushButton(QStringLiteral("Reconcile Original Files"), this);
    m_reconcile->setObjectName(QStringLiteral("reconcileOriginals"));
    // The callback is looked up in m_library at the click, and it must be set: calling an empty
    // std::function throws.
    connect(m_reconcile, &QPushButton::clicked, this, [this] { m_library.reconcileOriginals(); });
    auto* reconcileRow = settingsButtonRow();
    reconcileRow->addWidget(m_reconcile);
    reconcileRow->addStretch(1);
    addRow(reconcileRow);
    addRow(
        settingsNote(QStringLiteral("Checks for recovered or manually added originals. Normal launches skip "
                                    "this full scan after the first reconciliation."),
                     this));
    m_rebuild = new QPushButton(this);
    m_rebuild->setObjectName(QStringLiteral("rebuildSearchIndex"));
    // The click changes nothing in this section by itself; the text and the lock follow once
    // rebuildingSearchChanged arrives.
    connect(m_rebuild, &QPushButton::clicked, this, [this] { m_library.rebuildSearchIndex(); });
    auto* rebuildRow = settingsButtonRow();
    rebuildRow->addWidget(m_rebuild);
    rebuildRow->addStretch(1);
    addRow(rebuildRow);
    addRow(settingsNote(
        QStringLiteral("Rebuilds search from saved titles, tags, current OCR and AI descriptions. "
                       "Your captures and metadata are preserved."),
        this));

    connect(&library.search, &LibrarySearch::rebuildingSearchChanged, this, &SearchIndexSection::showState);
    showState();
}

// Only the rebuild button follows the search state. The reconcile button keeps its text and stays
// enabled while a rebuild runs.
void SearchIndexSection::showState()
{
    const bool rebuilding = m_library.search.rebuildingSearch();
    m_rebuild->setText(rebuilding ? QStringLiteral("Rebuilding search\u2026")
                                  : QStringLiteral("Rebuild Search Index"));
    // Disabling the button for the length of a rebuild keeps a second click from asking for
    // another one; it is enabled again when the flag falls and the signal brings control back
    // here.
    m_rebuild->setEnabled(!rebuilding);
}

} // namespace tessary
