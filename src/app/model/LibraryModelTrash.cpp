// Moving captures to the Trash and back. A trashed capture stays on disk and in the database, listed only
// in the Trash section, until it is deleted for good.
#include "app/model/LibraryModel.h"

#include "core/library/store/ImageStore.h"
#include "core/lifecycle/ApplicationActivity.h"

#include <exception>
#include <utility>

namespace tessary {

namespace {

// How far a run of trash moves got: the captures moved, in order, and what stopped it, if anything.
struct TrashRun {
    QSet<QString> moved{};
    std::exception_ptr failure{};
};

} // namespace

void LibraryModel::setTrashed(const QList<QString>& ids, bool trashed)
{
    QList<QString> candidates;
    for (const QString& id : ids) {
        const auto found = m_itemIndices.constFind(id);
        if (found == m_itemIndices.cend())
            continue;
        const LibraryItem& item = m_items.at(*found);
        if (item.isFixture() || item.trashedAt.has_value() == trashed || candidates.contains(id))
            continue;
        candidates.append(id);
    }
    if (candidates.isEmpty())
        return;

    runLibraryOperation(ApplicationActivity::libraryOperation, [this, candidates, trashed](Lease lease) {
        // A detail edit made just before is written before its capture leaves the list.
        m_detailWrites->whenMetadataWritten([this, candidates, trashed, lease] {
            onStore(
                [candidates, trashed](ImageStore& store) {
                    TrashRun run;
                    for (const QString& id : candidates) {
                        try {
                            store.setTrashed(id, trashed);
                        } catch (...) {
                            // The rest keep their state; those moved so far stay moved.
                            run.failure = std::current_exception();
                            break;
                        }
                        run.moved.insert(id);
                    }
                    return run;
                },
                [this, count = candidates.size(), trashed, lease](Outcome<TrashRun> outcome) {
                    TrashRun run;
                    if (outcome.succeeded())
                        run = std::move(outcome).value();
                    else
                        run.failure = outcome.error();
                    if (run.failure)
                        m_feedback.reportFailure(run.failure);
                    else if (trashed)
                        m_feedback.setStatus(
                            QStringLiteral("Moved %1 to Trash \u2022 restore from the sidebar").arg(count));
                    else
                        m_feedback.setStatus(QStringLiteral("Restored to library"));
                    reloadItems(run.moved, [this, lease] {
                        // The moved captures left the visible list; focus moves to the first one left.
                        if (m_selection.selectedIDs().isEmpty()) {
                            m_selection.setSelectedID(
                                m_visibleItems.isEmpty()
                                    ? std::nullopt
                                    : std::optional<QString>(m_visibleItems.constFirst().id));
                        }
                        lease->release();
                    });
                });
        });
    });
}

void LibraryModel::emptyTrash()
{
    if (m_services.activity.isTerminating() || m_backingUp || m_cleaningLibrary)
        return;
    setCleaningLibrary(true);
    onStore([](ImageStore& store) { store.purgeTrash(); },
            [this](Outcome<void> outcome) {
                if (!outcome.succeeded())
                    m_feedback.reportFailure(outcome.error());
                // A purge that failed part way may still have deleted some; the list is read again.
                reloadAllItems([this] { setCleaningLibrary(false); });
            });
}

} // namespace tessary
