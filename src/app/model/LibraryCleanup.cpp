// Moving captures to the Trash and back, and deleting them for good.
#include "app/model/LibraryCleanup.h"

#include "app/model/DetailWrites.h"
#include "app/model/LibraryDialogs.h"
#include "app/model/LibraryFeedback.h"
#include "app/model/LibraryPreferences.h"
#include "app/model/LibrarySelection.h"
#include "app/model/LibraryStorage.h"
#include "core/ai/AIController.h"
#include "core/common/Clock.h"
#include "core/library/maintenance/LibraryMaintenanceError.h"
#include "core/library/store/CleanupRun.h"
#include "core/library/store/ImageStore.h"
#include "core/lifecycle/ApplicationActivity.h"

#include <exception>
#include <utility>

namespace tessary {

namespace {

constexpr qint64 kSecondsPerDay = 86400;

const LibraryDialogs::Confirmation kDeletePermanently{
    .message = QStringLiteral("Delete permanently?"),
    .informativeText =
        QStringLiteral("This removes the selected trashed screenshot or all of Trash, including "
                       "original files and edits. This cannot be undone."),
    .action = QStringLiteral("Delete Permanently"),
};
const LibraryDialogs::Confirmation kRemovePreviousVersions{
    .message = QStringLiteral("Remove previous edited versions?"),
    .informativeText = QStringLiteral("Earlier edited versions will be removed. Originals and the current "
                                      "versions stay in your library."),
    .action = QStringLiteral("Remove Previous Versions"),
};

// A refusal of the store changed nothing; any other failure may come after the records went.
bool changedNothing(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const LibraryMaintenanceError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

// How far a run of trash moves got: the captures still to move, the ones moved, and the operation it
// holds open.
struct LibraryCleanup::TrashRun {
    QList<LibraryItem> candidates;
    bool trashed = false;
    qsizetype next = 0;
    QSet<QString> moved{};
    std::shared_ptr<OperationLease> lease;
};

LibraryCleanup::LibraryCleanup(LibraryParts parts, ApplicationActivity& activity, Clock& clock,
                               QObject* parent)
    : QObject(parent)
    , m_parts(std::move(parts))
    , m_activity(activity)
    , m_clock(clock)
{}

void LibraryCleanup::setCleaningLibrary(bool cleaning)
{
    if (std::exchange(m_cleaningLibrary, cleaning) != cleaning)
        emit cleaningLibraryChanged();
}

void LibraryCleanup::setTrashed(const QList<QString>& ids, bool trashed)
{
    QList<LibraryItem> candidates;
    QSet<QString> seen;
    for (const QString& id : ids) {
        const std::optional<LibraryItem> item = m_parts.item(id);
        if (!item || item->isFixture() || item->trashedAt.has_value() == trashed || seen.contains(id))
            continue;
        seen.insert(id);
        candidates.append(*item);
    }
    if (candidates.isEmpty())
        return;

    m_activity.runOperation(QString(ApplicationActivity::libraryOperation), [&](OperationLease held) {
        auto run =
            std::make_shared<TrashRun>(TrashRun{.candidates = std::move(candidates),
                                                .trashed = trashed,
                                                .lease = std::make_shared<OperationLease>(std::move(held))});
        // A detail edit made just before is written before its capture leaves the list.
        m_parts.detailWrites.whenMetadataWritten([this, run] { trashNext(run); });
    });
}

void LibraryCleanup::trashNext(const std::shared_ptr<TrashRun>& run)
{
    if (run->next == run->candidates.size()) {
        endTrashRun(run, {});
        return;
    }
    const LibraryItem& item = run->candidates[run->next];
    if (run->trashed && item.revisionID) {
        try {
            m_parts.ai.cancelAnalysis(item.revisionID.text());
        } catch (...) {
            endTrashRun(run, std::current_exception());
            return;
        }
    }
    m_parts.storage.onStore(
        this, [id = item.id, trashed = run->trashed](ImageStore& store) { store.setTrashed(id, trashed); },
        [this, run, id = item.id](Outcome<void> outcome) {
            if (!outcome.succeeded()) {
                // The rest keep their state; those moved so far stay moved.
                endTrashRun(run, outcome.error());
                return;
            }
            run->moved.insert(id);
            ++run->next;
            trashNext(run);
        });
}

void LibraryCleanup::endTrashRun(const std::shared_ptr<TrashRun>& run, const std::exception_ptr& failure)
{
    if (failure)
        m_parts.feedback.reportFailure(failure);
    else if (run->trashed)
        m_parts.feedback.setStatus(
            QStringLiteral("Moved %1 to Trash \u2022 restore from the sidebar").arg(run->candidates.size()));
    else
        m_parts.feedback.setStatus(QStringLiteral("Restored to library"));
    m_parts.reloadItems(run->moved, [this, run] {
        // The moved captures left the visible list; focus moves to the first one left.
        if (m_parts.selection.selectedIDs().isEmpty()) {
            m_parts.selection.setSelectedID(
                m_parts.visibleItems().isEmpty()
                    ? std::nullopt
                    : std::optional<QString>(m_parts.visibleItems().constFirst().id));
        }
        run->lease->release();
    });
}

QList<LibraryItem> LibraryCleanup::selectedItems() const
{
    QList<LibraryItem> selected;
    const QSet<QString>& ids = m_parts.selection.selectedIDs();
    for (const LibraryItem& item : m_parts.visibleItems()) {
        if (ids.contains(item.id) && !item.isFixture() && !item.trashedAt)
            selected.append(item);
    }
    return selected;
}

void LibraryCleanup::trashSelectedItems()
{
    QList<QString> ids;
    for (const LibraryItem& item : selectedItems())
        ids.append(item.id);
    setTrashed(ids, true);
}

void LibraryCleanup::confirmCleanup(const std::optional<QString>& id, bool previousVersions)
{
    if (m_activity.isTerminating() || m_parts.feedback.backingUp() || m_cleaningLibrary)
        return;
    if (!m_parts.dialogs.confirm(previousVersions ? kRemovePreviousVersions : kDeletePermanently))
        return;
    setCleaningLibrary(true);
    m_parts.detailWrites.whenMetadataWritten([this, id, previousVersions] {
        // The files are deleted beside the store's other work; only the rows take its turn.
        m_parts.storage.onStoreAroundLongWork(
            this,
            [id, previousVersions](ImageStore& store) {
                return previousVersions ? store.removePreviousEditRecords() : store.purgeTrashRecords(id);
            },
            [](ImageStore& store, CleanupRun& run) { store.removeQueuedFiles(run); },
            [](ImageStore&, CleanupRun&) {},
            [this](Outcome<void> outcome) {
                if (!outcome.succeeded()) {
                    m_parts.feedback.reportFailure(outcome.error());
                    // The records go before the files: after a file that could not be removed, the list
                    // is read again all the same.
                    if (changedNothing(outcome.error())) {
                        setCleaningLibrary(false);
                        return;
                    }
                }
                afterCleanup();
            });
    });
}

void LibraryCleanup::afterCleanup()
{
    m_parts.reloadAllItems([this] {
        m_parts.storage.refreshStorageUsage(m_parts.feedback, [this] {
            if (!(m_parts.selection.selectedID() && m_parts.item(*m_parts.selection.selectedID()))) {
                m_parts.selection.setSelectedID(
                    m_parts.visibleItems().isEmpty()
                        ? std::nullopt
                        : std::optional<QString>(m_parts.visibleItems().constFirst().id));
            }
            setCleaningLibrary(false);
        });
    });
}

void LibraryCleanup::purgeExpiredTrash(std::function<void()> done)
{
    const qint64 days = m_parts.preferences.trashRetentionDays();
    // 0 keeps the trash; only the settings page's two periods empty it by age.
    if ((days != 30 && days != 90) || m_parts.feedback.backingUp()) {
        done();
        return;
    }
    const Timestamp cutoff = m_clock.now() + double(-days * kSecondsPerDay);
    // Looked for first with a read: a purge is a write, which the searches typed meanwhile wait for.
    m_parts.storage.readOnStore(
        this, [cutoff](ImageStore& store) { return store.hasTrashBefore(cutoff); },
        [this, cutoff, done](Outcome<bool> expired) {
            // A failed look purges all the same, which reports what fails.
            if (expired.succeeded() && !expired.value()) {
                done();
                return;
            }
            m_parts.storage.onStoreAroundLongWork(
                this, [cutoff](ImageStore& store) { return store.purgeTrashRecords(std::nullopt, cutoff); },
                [](ImageStore& store, CleanupRun& run) { store.removeQueuedFiles(run); },
                [](ImageStore&, CleanupRun& run) { return run.deletedItems(); },
                [this, done](Outcome<qint64> outcome) {
                    if (!outcome.succeeded()) {
                        m_parts.feedback.reportFailure(outcome.error());
                        if (changedNothing(outcome.error()))
                            done();
                        else
                            m_parts.reloadAllItems(done);
                        return;
                    }
                    // The list holds the library as loaded; only captures gone make it read again.
                    if (outcome.value() > 0)
                        m_parts.reloadAllItems(done);
                    else
                        done();
                });
        });
}

} // namespace tessary
