/*
 * Backs the library up into a new folder, restores a backup into another, and switches back to the
 * default library when the restored one is not available. Folders are asked for first; the copying
 * then runs on an executor of its own, and the result comes back to the feedback and, on success,
 * is revealed. The library in use is not swapped while running: a restore or a return to the
 * default only changes a setting, which counts after a reopening.
 */
#include "app/model/LibraryBackups.h"

#include "app/model/DetailWrites.h"
#include "app/model/LibraryDialogs.h"
#include "app/model/LibraryExport.h"
#include "app/model/LibraryFeedback.h"
#include "app/model/LibraryLocations.h"
#include "app/model/LibraryPreferences.h"
#include "app/model/LibrarySelection.h"
#include "app/model/LibraryStorage.h"
#include "core/ai/AIController.h"
#include "core/common/SerialExecutor.h"
#include "core/common/UserMessage.h"
#include "core/common/Uuid.h"
#include "core/library/backup/LibraryBackup.h"
#include "core/library/store/ImageStore.h"
#include "core/lifecycle/ApplicationActivity.h"
#include "core/settings/SettingsStore.h"

#include <QDir>

namespace tessary {
namespace {

// A name that no earlier backup or restore in the folder is likely to have taken.
QString newFolderIn(const QString& parent, const QString& prefix)
{
    // Eight characters of a new UUID follow the prefix, as in "Tessary Backup 1a2b3c4d".
    return QDir(parent).filePath(prefix + Uuid::newText().left(8));
}

} // namespace

LibraryBackups::LibraryBackups(LibraryParts parts, LibraryExport& exports, ApplicationActivity& activity,
                               SettingsStore& settings, QObject* parent)
    : QObject(parent)
    , m_parts(std::move(parts))
    , m_exports(exports)
    , m_activity(activity)
    , m_settings(settings)
    , m_work(std::make_unique<SerialExecutor>())
{}

LibraryBackups::~LibraryBackups() = default;

void LibraryBackups::backUpLibrary(std::function<void()> done)
{
    // Every way out of the backup goes through this, cancelled and failed ones too, so a caller
    // waiting on done is always answered.
    const auto finish = [done] {
        if (done)
            done();
    };
    if (m_activity.isTerminating())
        return finish();
    const std::optional<QString> folder =
        m_parts.dialogs.chooseFolder(QStringLiteral("Choose a folder for a new, verified Tessary backup."));
    if (!folder)
        return finish();
    const QString destination = newFolderIn(*folder, QStringLiteral("Tessary Backup "));
    // Looked at after the dialog has closed, so the answer is current when the flag is set just
    // below.
    if (m_parts.feedback.backingUp())
        return finish();

    // Set before waiting for the detail writes, so a second request made during that wait is
    // turned away as well.
    m_parts.feedback.setBackingUp(true);
    // The backup starts from the details as written.
    m_parts.detailWrites.whenMetadataWritten([this, destination, finish] {
        LibraryStorage& storage = m_parts.storage;
        run(*m_work, [&storage, destination] {
            storage.availableStore().backup(destination);
        }).then(this, [this, destination, finish](Outcome<void> outcome) {
            if (outcome.succeeded()) {
                m_parts.feedback.setStatus(QStringLiteral("Backup saved and verified"));
                m_exports.reveal(destination);
            } else {
                m_parts.feedback.reportFailure(outcome.error());
            }
            // Cleared before done is called, so a caller may ask for another backup from there.
            m_parts.feedback.setBackingUp(false);
            finish();
        });
    });
}

void LibraryBackups::restoreBackup(std::function<void()> done)
{
    const auto finish = [done] {
        if (done)
            done();
    };
    if (m_activity.isTerminating())
        return finish();
    const std::optional<QString> backup = m_parts.dialogs.chooseFolder(
        QStringLiteral("Choose a Tessary backup folder. It will be verified before restoration."));
    if (!backup)
        return finish();
    // The backup and the place for the restored library are asked for separately; cancelling
    // either one ends the restore with nothing written.
    const std::optional<QString> parent = m_parts.dialogs.chooseFolder(QStringLiteral(
        "Choose a parent folder for the restored library. Your current library will be preserved."));
    if (!parent)
        return finish();
    const QString destination = newFolderIn(*parent, QStringLiteral("Restored Tessary "));

    // Set after both dialogs, so a cancelled choice leaves no busy state behind.
    m_parts.feedback.setBusy(true);
    run(*m_work, [backup = *backup, destination] {
        LibraryBackup::restore(backup, destination);
    }).then(this, [this, destination, finish](Outcome<void> outcome) {
        try {
            // Throws the restore's error if it failed, so the setting below is never pointed at a
            // folder whose restore did not succeed. An error from the commit lands in the same
            // handler.
            outcome.value();
            m_settings.commit(QString(LibraryLocations::kRestoredLibraryRootKey), QJsonValue(destination));
            m_parts.feedback.setStatus(
                QStringLiteral("Backup restored \u2022 quit and reopen to use the restored library"));
            m_exports.reveal(destination);
        } catch (...) {
            m_parts.feedback.reportFailure(std::current_exception());
        }
        m_parts.feedback.setBusy(false);
        finish();
    });
}

void LibraryBackups::offerDefaultLibrary(const std::exception_ptr& failure)
{
    // The same text explains the problem in the dialog and, if the offer is declined, stays as the
    // library's error.
    const QString message = userMessage(failure);
    const bool chosen = m_parts.dialogs.confirm({
        .message = QStringLiteral("The restored library is not available"),
        .informativeText = message,
        .action = QStringLiteral("Use Default Library"),
    });
    if (!chosen) {
        m_parts.feedback.reportError(message);
        return;
    }
    try {
        // Commits the key without a value, so no restored root is named any more; the restored
        // folder itself is not touched here. If the commit throws, the status does not claim a
        // change.
        m_settings.commit(QString(LibraryLocations::kRestoredLibraryRootKey), std::nullopt);
        m_parts.feedback.setStatus(QStringLiteral("Default library chosen \u2022 quit and reopen to use it"));
    } catch (...) {
        m_parts.feedback.reportFailure(std::current_exception());
    }
}

} // namespace tessary
