// Moving captures to the Trash and back, and deleting them for good.
#include "app/model/LibraryCleanup.h"

#include "app/model/LibraryModel.h"
#include "core/common/Clock.h"
#include "core/library/store/ImageStore.h"
#include "core/lifecycle/ApplicationActivity.h"

#include <exception>
#include <utility>

namespace tessary {

namespace {

// How far a run of trash moves got: the captures moved, in order, and what stopped it, if anything.
constexpr qint64 kSecondsPerDay = 86400;

struct TrashRun {
    QSet<QString> moved{};
    std::exception_ptr failure{};
};

} // namespace

LibraryCleanup::LibraryCleanup(LibraryModel& model, ApplicationActivity& activity, Clock& clock,
                               QObject* parent)
    : QObject(parent)
    , m_model(model)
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
    QList<QString> candidates;
    for (const QString& id : ids) {
        const std::optional<LibraryItem> item = m_model.item(id);
        if (!item)
            continue;
        if (item->isFixture() || item->trashedAt.has_value() == trashed || candidates.contains(id))
            continue;
        candidates.append(id);
    }
    if (candidates.isEmpty())
        return;

    m_activity.runOperation(QString(ApplicationActivity::libraryOperation), [&](OperationLease held) {
        auto lease = std::make_shared<OperationLease>(std::move(held));
        // A detail edit made just before is written before its capture leaves the list.
        m_model.detailWrites().whenMetadataWritten([this, candidates, trashed, lease] {
            m_model.storage().onStore(
                this,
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
                        m_model.feedback().reportFailure(run.failure);
                    else if (trashed)
                        m_model.feedback().setStatus(
                            QStringLiteral("Moved %1 to Trash \u2022 restore from the sidebar").arg(count));
                    else
                        m_model.feedback().setStatus(QStringLiteral("Restored to library"));
                    m_model.reloadItems(run.moved, [this, lease] {
                        // The moved captures left the visible list; focus moves to the first one left.
                        if (m_model.selection().selectedIDs().isEmpty()) {
                            m_model.selection().setSelectedID(
                                m_model.visibleItems().isEmpty()
                                    ? std::nullopt
                                    : std::optional<QString>(m_model.visibleItems().constFirst().id));
                        }
                        lease->release();
                    });
                });
        });
    });
}

void LibraryCleanup::emptyTrash()
{
    if (m_activity.isTerminating() || m_model.backingUp() || m_cleaningLibrary)
        return;
    setCleaningLibrary(true);
    m_model.storage().onStore(
        this, [](ImageStore& store) { store.purgeTrash(); },
        [this](Outcome<void> outcome) {
            if (!outcome.succeeded())
                m_model.feedback().reportFailure(outcome.error());
            // A purge that failed part way may still have deleted some; the list is read again.
            m_model.reloadAllItems([this] { setCleaningLibrary(false); });
        });
}

void LibraryCleanup::purgeExpiredTrash(std::function<void()> done)
{
    const qint64 days = m_model.preferences().trashRetentionDays();
    // 0 keeps the trash; only the settings page's two periods empty it by age.
    if ((days != 30 && days != 90) || m_model.backingUp()) {
        done();
        return;
    }
    const Timestamp cutoff = m_clock.now() + double(-days * kSecondsPerDay);
    m_model.storage().onStore(
        this, [cutoff](ImageStore& store) { return store.purgeTrash(std::nullopt, cutoff); },
        [this, done](Outcome<qint64> outcome) {
            if (!outcome.succeeded()) {
                m_model.feedback().reportFailure(outcome.error());
                done();
                return;
            }
            // The list holds the library as loaded; only captures gone make it read again.
            if (outcome.value() > 0)
                m_model.reloadAllItems(done);
            else
                done();
        });
}

} // namespace tessary
