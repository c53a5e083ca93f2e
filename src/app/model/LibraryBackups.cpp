#include "app/model/LibraryBackups.h"

#include "app/model/LibraryDialogs.h"
#include "app/model/LibraryModel.h"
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
    return QDir(parent).filePath(prefix + Uuid::newText().left(8));
}

} // namespace

LibraryBackups::LibraryBackups(LibraryModel& model, ApplicationActivity& activity, SettingsStore& settings,
                               QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_activity(activity)
    , m_settings(settings)
    , m_work(std::make_unique<SerialExecutor>())
{}

LibraryBackups::~LibraryBackups() = default;

void LibraryBackups::backUpLibrary(std::function<void()> done)
{
    const auto finish = [done] {
        if (done)
            done();
    };
    if (m_activity.isTerminating())
        return finish();
    const std::optional<QString> folder =
        m_model.dialogs().chooseFolder(QStringLiteral("Choose a folder for a new, verified Tessary backup."));
    if (!folder)
        return finish();
    const QString destination = newFolderIn(*folder, QStringLiteral("Tessary Backup "));
    if (m_model.backingUp())
        return finish();

    m_model.setBackingUp(true);
    // The backup starts from the details as written.
    m_model.detailWrites().whenMetadataWritten([this, destination, finish] {
        LibraryStorage& storage = m_model.storage();
        run(*m_work, [&storage, destination] {
            storage.availableStore().backup(destination);
        }).then(this, [this, destination, finish](Outcome<void> outcome) {
            if (outcome.succeeded()) {
                m_model.feedback().setStatus(QStringLiteral("Backup saved and verified"));
                m_model.exports().reveal(destination);
            } else {
                m_model.feedback().reportFailure(outcome.error());
            }
            m_model.setBackingUp(false);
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
    const std::optional<QString> backup = m_model.dialogs().chooseFolder(
        QStringLiteral("Choose a Tessary backup folder. It will be verified before restoration."));
    if (!backup)
        return finish();
    const std::optional<QString> parent = m_model.dialogs().chooseFolder(QStringLiteral(
        "Choose a parent folder for the restored library. Your current library will be preserved."));
    if (!parent)
        return finish();
    const QString destination = newFolderIn(*parent, QStringLiteral("Restored Tessary "));

    m_model.feedback().setBusy(true);
    run(*m_work, [backup = *backup, destination] {
        LibraryBackup::restore(backup, destination);
    }).then(this, [this, destination, finish](Outcome<void> outcome) {
        try {
            outcome.value();
            m_settings.commit(QString(LibraryModel::kRestoredLibraryRootKey), QJsonValue(destination));
            m_model.feedback().setStatus(
                QStringLiteral("Backup restored \u2022 quit and reopen to use the restored library"));
            m_model.exports().reveal(destination);
        } catch (...) {
            m_model.feedback().reportFailure(std::current_exception());
        }
        m_model.feedback().setBusy(false);
        finish();
    });
}

void LibraryBackups::offerDefaultLibrary(const std::exception_ptr& failure)
{
    const QString message = userMessage(failure);
    const bool chosen = m_model.dialogs().confirm({
        .message = QStringLiteral("The restored library is not available"),
        .informativeText = message,
        .action = QStringLiteral("Use Default Library"),
    });
    if (!chosen) {
        m_model.feedback().reportError(message);
        return;
    }
    try {
        m_settings.commit(QString(LibraryModel::kRestoredLibraryRootKey), std::nullopt);
        m_model.feedback().setStatus(
            QStringLiteral("Default library chosen \u2022 quit and reopen to use it"));
    } catch (...) {
        m_model.feedback().reportFailure(std::current_exception());
    }
}

} // namespace tessary
