// The ways stored captures enter the list and are brought up to date: saved captures, import batches,
// batched reloads after background changes, direct reloads.
#include "app/model/LibraryModel.h"

#include "core/common/Clock.h"
#include "core/common/UserMessage.h"
#include "core/library/store/ImageStore.h"
#include "core/lifecycle/ApplicationActivity.h"

#include <algorithm>
#include <utility>

namespace tessary {

// Adds a newly stored capture to the loaded list without a reload. A capture that is already
// listed is left alone, so a second call for the same id changes nothing.
void LibraryModel::insertSavedItem(const StoredImage& image)
{
    if (m_catalog.find(image.id))
        return;
    const LibraryItem item = LibraryItem::fromStoredImage(image);
    // The list runs from newest to oldest: a capture from 10:05 goes behind one from 10:07 and
    // ahead of one from 10:01. The visible list is then told the place where it went in.
    const qsizetype placeIndex =
        m_catalog.insert({item}, [](const LibraryItem& entry, const LibraryItem& saved) {
            return entry.createdAt > saved.createdAt;
        });

    m_visible->afterInsert(item, placeIndex);
}

void LibraryModel::saveCapture(CapturedImage capture, CaptureSource source,
                               std::function<void(Outcome<StoredImage>)> done)
{
    // Taken before the save is queued, so time spent waiting for the store does not shift the
    // capture's place in the list.
    const Timestamp createdAt = m_services.clock.now();
    m_storage->onStore(
        this,
        [capture = std::move(capture), createdAt, source = std::move(source)](ImageStore& store) {
            return store.saveImage(capture, createdAt, source);
        },
        std::move(done));
}

// Gathers changes for one delay and reloads them together. Changes to A, B and again A within it
// lead to a single reload of A and B.
void LibraryModel::noteItemChanged(const QString& id)
{
    m_changedIDs.insert(id);
    // A running delay is not started again, so a steady stream of changes cannot put the reload
    // off forever.
    if (m_changesTask)
        return;
    m_changesTask = true;
    m_changesDelay = m_services.clock.startTimer(kChangeBatchDelay, this, [this] {
        // The set is emptied and the flag cleared before the reload starts, so a change noted
        // while it runs opens a new batch instead of being lost.
        const QSet<QString> batch = std::exchange(m_changedIDs, {});
        m_changesTask = false;
        reloadItems(batch);
    });
}

void LibraryModel::reloadItems(const QSet<QString>& ids, std::function<void()> done)
{
    // Remembered before the wait and compared again after the read: if it was 7 here and is 8
    // then, details were edited in between and what was read may be older than the list.
    const qint64 generation = m_detailWrites->metadataGeneration();
    // The store holds every detail edit queued so far before it is read.
    m_detailWrites->whenMetadataWritten([this, ids, done, generation] {
        m_storage->onStore(
            this,
            [ids](ImageStore& store) {
                std::vector<StoredImage> loaded;
                for (const QString& id : ids) {
                    // A capture deleted meanwhile is skipped; its entry stays as it is.
                    if (std::optional<StoredImage> image = store.loadImage(id))
                        loaded.push_back(std::move(*image));
                }
                return loaded;
            },
            [this, done, generation](Outcome<std::vector<StoredImage>> outcome) {
                if (!outcome.succeeded()) {
                    m_feedback.reportFailure(outcome.error());
                } else {
                    const bool editedMeanwhile = m_detailWrites->metadataGeneration() != generation;
                    QList<LibraryItem> replacements;
                    for (const StoredImage& image : outcome.value()) {
                        const LibraryItem* current = m_catalog.find(image.id);
                        if (!current) {
                            // Not loaded yet: what was read may be newer than the load under way.
                            if (m_restPending)
                                m_reloadAfterLoad.insert(image.id);
                            continue;
                        }
                        LibraryItem reloaded = LibraryItem::fromStoredImage(image);
                        // Needs the entry as listed now, so it runs before the replacement below:
                        // user details that the read may have missed are laid over the stored
                        // ones.
                        m_detailWrites->overlayUserDetails(reloaded, current, editedMeanwhile);
                        replacements.append(std::move(reloaded));
                    }
                    replaceItems(replacements);
                }
                // Runs after a failed read as well, so a caller waiting for the reload is not left
                // hanging.
                if (done)
                    done();
            });
    });
}

// Reads the whole library again and replaces the list. The new list is prepared on the store's
// thread from a snapshot, then published as it is if nothing moved meanwhile, or merged with the
// present state on the way back.
void LibraryModel::reloadAllItems(std::function<void()> done)
{
    const qint64 generation = m_detailWrites->metadataGeneration();
    m_detailWrites->whenMetadataWritten([this, done, generation] {
        // Built on the store's thread like the first load: the stored captures with the details the
        // user edited and that are not stored yet, then the samples.
        const WholeListInputs inputs = wholeListInputs();
        // Copies taken here, so the work on the store's thread does not touch edits that are still
        // changing.
        const QHash<QString, LibraryItem> pending = m_detailWrites->pendingMetadata();
        const QHash<QString, LibraryItem> failed = m_detailWrites->failedMetadata();
        // True when details were edited while waiting for the queued writes. Edits made after this
        // point are caught by the second comparison, once the read is back.
        const bool editedBefore = m_detailWrites->metadataGeneration() != generation;
        m_storage->readOnStore(
            this,
            [this, inputs, pending, failed, editedBefore](ImageStore& store) {
                const QList<LibraryItem>& current = inputs.items;
                const std::vector<StoredImage> images = store.loadAll();
                // The pointers lead into the captured list, which must stay alive and unchanged
                // while they are used.
                QHash<QString, const LibraryItem*> byID;
                byID.reserve(current.size());
                for (const LibraryItem& item : current)
                    byID.insert(item.id, &item);
                QList<LibraryItem> items;
                items.reserve(qsizetype(images.size()) + current.size());
                for (const StoredImage& image : images) {
                    LibraryItem item = LibraryItem::fromStoredImage(image);
                    // An edit still waiting to be written wins, then one whose write failed, then
                    // the listed entry if anything was edited during the wait. With none of these
                    // the stored details stand, as they do for a capture that is not listed.
                    const LibraryItem* source = nullptr;
                    if (const auto edit = pending.constFind(item.id); edit != pending.cend())
                        source = &*edit;
                    else if (const auto kept = failed.constFind(item.id); kept != failed.cend())
                        source = &*kept;
                    else if (editedBefore)
                        source = byID.value(item.id);
                    if (source) {
                        // Only the details a user can edit are taken over; everything else comes
                        // from the store.
                        item.title = source->title;
                        item.category = source->category;
                        item.favorite = source->favorite;
                        item.tags = source->tags;
                        item.notes = source->notes;
                    }
                    items.append(std::move(item));
                }
                // Samples are not among the stored captures, so they are carried over from the
                // list or they would vanish with the reload.
                for (const LibraryItem& item : current) {
                    if (item.isFixture())
                        items.append(item);
                }
                return prepareItems(std::move(items), inputs.items, inputs.places, inputs.visible,
                                    m_services.clock.now());
            },
            [this, done, generation, preparation = inputs.preparation](Outcome<PreparedItems> outcome) {
                if (!outcome.succeeded()) {
                    m_feedback.reportFailure(outcome.error());
                } else if (stillCurrent(preparation)) {
                    // Read after any load under way: it takes that load's place.
                    endFirstPageOnly();
                    publishPrepared(std::move(outcome).value());
                } else {
                    endFirstPageOnly();
                    // Something moved while the store was read: the list is made again from the
                    // loaded captures against the state as it is now.
                    const bool editedMeanwhile = m_detailWrites->metadataGeneration() != generation;
                    QList<LibraryItem> items;
                    for (LibraryItem reloaded : outcome.value().items) {
                        // The samples in the prepared list come from the old snapshot; they are
                        // taken from the present list below, so none appears twice.
                        if (reloaded.isFixture())
                            continue;
                        // The listed entry is looked up now rather than taken from the snapshot,
                        // and is null for a capture that is not in the list.
                        m_detailWrites->overlayUserDetails(reloaded, m_catalog.find(reloaded.id),
                                                           editedMeanwhile);
                        items.append(std::move(reloaded));
                    }
                    for (const LibraryItem& item : m_catalog.items()) {
                        if (item.isFixture())
                            items.append(item);
                    }
                    setItems(std::move(items));
                }
                if (done)
                    done();
            });
    });
}

} // namespace tessary
