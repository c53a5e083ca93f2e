// Opening the library at launch, and the ways stored captures enter the list and are brought up to
// date: saved captures, import batches, batched reloads after background changes, direct reloads.
#include "app/model/LibraryModel.h"

#include "app/model/LibraryUnavailableError.h"
#include "core/common/Clock.h"
#include "core/common/UserMessage.h"
#include "core/library/ocr/OCRQueue.h"
#include "core/library/store/ImageStore.h"
#include "core/lifecycle/ApplicationActivity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace tessary {

namespace {

constexpr qint64 kSecondsPerDay = 86400;

QList<StoredImage> toList(std::vector<StoredImage> images)
{
    QList<StoredImage> list;
    list.reserve(qsizetype(images.size()));
    for (StoredImage& image : images)
        list.append(std::move(image));
    return list;
}

// The whole library as loaded, with the list it makes, built on the store's thread.
struct LoadedLibrary {
    QList<StoredImage> images;
    std::optional<PreparedItems> prepared;
    QStringList recordingWarnings;
};

} // namespace

ImageStore& LibraryModel::availableStore()
{
    ImageStore& store = *m_store;
    if (store.isPrepared() || m_locations.profiling)
        return store;
    if (m_locations.restored) {
        // A restored library on a drive that is not there must not be replaced by a new, empty one.
        if (!QFileInfo(m_locations.imageRoot).isDir() || !QFileInfo::exists(m_locations.databasePath))
            throw LibraryUnavailableError(m_locations.imageRoot);
    } else {
        const QString folder = QFileInfo(m_locations.databasePath).absolutePath();
        if (!QFileInfo(folder).isDir() && QDir().mkpath(folder))
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return store;
}

void LibraryModel::start(std::function<void()> done)
{
    runLibraryOperation(ApplicationActivity::libraryOpening, [&](Lease lease) {
        if (m_didLoad)
            return;
        m_didLoad = true;
        m_launchErrors = QStringList();
        finishStart(std::move(lease), done);
        done = nullptr;
    });
    // Refused while quitting, or already opened: nothing more to wait for.
    if (done)
        done();
}

void LibraryModel::finishStart(Lease lease, const std::function<void()>& done)
{
    // The list is built on the store's thread against the current state, so the main thread only
    // moves it into place; it is built again here if anything moved meanwhile.
    const QList<LibraryItem> current = m_items;
    const QSet<QString> navigation = m_navigationIDs;
    const VisibleBasis basis = visibleBasis();
    const PreparationBasis preparation = preparationBasis();
    onStore(
        [this, current, navigation, basis](ImageStore& store) {
            LoadedLibrary loaded;
            loaded.images = toList(store.loadAll());
            loaded.recordingWarnings = store.recordingRecoveryWarnings();
            loaded.prepared = prepareItems(LibraryItem::merging(loaded.images, current), navigation, basis,
                                           m_services.clock.now());
            return loaded;
        },
        [this, lease, done, preparation](Outcome<LoadedLibrary> outcome) mutable {
            const auto finish = [this, lease, done] {
                m_launchErrors.reset();
                lease->release();
                if (done)
                    done();
            };
            if (!outcome.succeeded()) {
                reportFailure(outcome.error());
                finish();
                return;
            }
            LoadedLibrary loaded = std::move(outcome).value();
            if (!loaded.recordingWarnings.isEmpty())
                reportError(
                    QStringLiteral("Some interrupted recordings could not be recovered. Their staging "
                                   "files have been preserved.\n") +
                    loaded.recordingWarnings.join(QLatin1Char('\n')));
            if (!m_locations.profiling)
                m_ocrQueue->start();

            const std::optional<QString> newest =
                loaded.images.isEmpty() ? std::nullopt : std::optional<QString>(loaded.images.front().id);
            if (stillCurrent(preparation))
                publishPrepared(std::move(*loaded.prepared));
            else
                setItems(LibraryItem::merging(loaded.images, m_items));
            releaseOffMainThread(std::move(loaded));

            const auto select = [this, newest, finish] {
                if (newest)
                    setSelectedID(newest);
                finish();
            };
            if (m_locations.profiling)
                select();
            else
                purgeExpiredTrash(select);
        });
}

void LibraryModel::purgeExpiredTrash(std::function<void()> done)
{
    const qint64 days = m_trashRetentionDays;
    // 0 keeps the trash; only the settings page's two periods empty it by age.
    if ((days != 30 && days != 90) || m_backingUp) {
        done();
        return;
    }
    const Timestamp cutoff = m_services.clock.now() + double(-days * kSecondsPerDay);
    onStore([cutoff](ImageStore& store) { store.purgeTrash(std::nullopt, cutoff); },
            [this, done](Outcome<void> outcome) {
                if (!outcome.succeeded()) {
                    reportFailure(outcome.error());
                    done();
                    return;
                }
                reloadAllItems(done);
            });
}

void LibraryModel::insertSavedItem(const StoredImage& image, bool analyze)
{
    if (m_itemsByID.contains(image.id))
        return;
    // Analysis of new captures starts here once the AI controller exists.
    Q_UNUSED(analyze);
    QList<LibraryItem> items = m_items;
    const auto place = std::partition_point(items.begin(), items.end(), [&](const LibraryItem& item) {
        return item.createdAt > image.createdAt;
    });
    items.insert(place, LibraryItem::fromStoredImage(image));
    setItems(std::move(items));
}

void LibraryModel::enqueueImportedItem(const StoredImage& image)
{
    m_pendingImports.append(image);
    if (m_importsTask)
        return;
    m_importsTask = true;
    // A burst from a folder scan becomes one publication of the list.
    m_pauses->after(kImportBatchDelay, {}, [this] {
        const QList<StoredImage> batch = std::exchange(m_pendingImports, {});
        m_importsTask = false;
        setItems(LibraryItem::merging(batch, m_items));
    });
}

void LibraryModel::noteItemChanged(const QString& id)
{
    m_changedIDs.insert(id);
    if (m_changesTask)
        return;
    m_changesTask = true;
    m_pauses->after(kChangeBatchDelay, {}, [this] {
        const QSet<QString> batch = std::exchange(m_changedIDs, {});
        m_changesTask = false;
        reloadItems(batch);
    });
}

void LibraryModel::overlayUserDetails(LibraryItem& reloaded, const LibraryItem* current,
                                      bool editedMeanwhile) const
{
    const LibraryItem* source = nullptr;
    if (const auto pending = m_pendingMetadata.constFind(reloaded.id); pending != m_pendingMetadata.cend())
        source = &*pending;
    else if (const auto failed = m_failedMetadata.constFind(reloaded.id); failed != m_failedMetadata.cend())
        source = &*failed;
    else if (editedMeanwhile)
        source = current;
    if (!source)
        return;
    reloaded.title = source->title;
    reloaded.category = source->category;
    reloaded.favorite = source->favorite;
    reloaded.tags = source->tags;
    reloaded.notes = source->notes;
}

void LibraryModel::reloadItems(const QSet<QString>& ids, std::function<void()> done)
{
    const qint64 generation = m_metadataGeneration;
    // The store holds every detail edit queued so far before it is read.
    whenMetadataWritten([this, ids, done, generation] {
        onStore(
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
                    reportFailure(outcome.error());
                } else {
                    const bool editedMeanwhile = m_metadataGeneration != generation;
                    QList<LibraryItem> replacements;
                    for (const StoredImage& image : outcome.value()) {
                        const auto index = m_itemIndices.constFind(image.id);
                        if (index == m_itemIndices.cend())
                            continue;
                        LibraryItem reloaded = LibraryItem::fromStoredImage(image);
                        overlayUserDetails(reloaded, &m_items.at(*index), editedMeanwhile);
                        replacements.append(std::move(reloaded));
                    }
                    replaceItems(replacements);
                }
                if (done)
                    done();
            });
    });
}

void LibraryModel::reloadAllItems(std::function<void()> done)
{
    const qint64 generation = m_metadataGeneration;
    whenMetadataWritten([this, done, generation] {
        // Built on the store's thread like the first load: the stored captures with the details the
        // user edited and that are not stored yet, then the samples.
        const QList<LibraryItem> current = m_items;
        const QSet<QString> navigation = m_navigationIDs;
        const VisibleBasis basis = visibleBasis();
        const PreparationBasis preparation = preparationBasis();
        const QHash<QString, LibraryItem> pending = m_pendingMetadata;
        const QHash<QString, LibraryItem> failed = m_failedMetadata;
        const bool editedBefore = m_metadataGeneration != generation;
        onStore(
            [this, current, navigation, basis, pending, failed, editedBefore](ImageStore& store) {
                const std::vector<StoredImage> images = store.loadAll();
                QHash<QString, const LibraryItem*> byID;
                byID.reserve(current.size());
                for (const LibraryItem& item : current)
                    byID.insert(item.id, &item);
                QList<LibraryItem> items;
                items.reserve(qsizetype(images.size()) + current.size());
                for (const StoredImage& image : images) {
                    LibraryItem item = LibraryItem::fromStoredImage(image);
                    const LibraryItem* source = nullptr;
                    if (const auto edit = pending.constFind(item.id); edit != pending.cend())
                        source = &*edit;
                    else if (const auto kept = failed.constFind(item.id); kept != failed.cend())
                        source = &*kept;
                    else if (editedBefore)
                        source = byID.value(item.id);
                    if (source) {
                        item.title = source->title;
                        item.category = source->category;
                        item.favorite = source->favorite;
                        item.tags = source->tags;
                        item.notes = source->notes;
                    }
                    items.append(std::move(item));
                }
                for (const LibraryItem& item : current) {
                    if (item.isFixture())
                        items.append(item);
                }
                return prepareItems(std::move(items), navigation, basis, m_services.clock.now());
            },
            [this, done, generation, preparation](Outcome<PreparedItems> outcome) {
                if (!outcome.succeeded()) {
                    reportFailure(outcome.error());
                } else if (stillCurrent(preparation)) {
                    publishPrepared(std::move(outcome).value());
                } else {
                    // Something moved while the store was read: the list is made again from the
                    // loaded captures against the state as it is now.
                    const bool editedMeanwhile = m_metadataGeneration != generation;
                    QList<LibraryItem> items;
                    for (LibraryItem reloaded : outcome.value().items) {
                        if (reloaded.isFixture())
                            continue;
                        const auto index = m_itemIndices.constFind(reloaded.id);
                        overlayUserDetails(reloaded,
                                           index == m_itemIndices.cend() ? nullptr : &m_items.at(*index),
                                           editedMeanwhile);
                        items.append(std::move(reloaded));
                    }
                    for (const LibraryItem& item : std::as_const(m_items)) {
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

void LibraryModel::retryOCR(const LibraryItem& item)
{
    runLibraryOperation(ApplicationActivity::libraryOperation, [this, id = item.id](Lease lease) {
        onStore([id](ImageStore& store) { store.retryOCR(id); },
                [this, id, lease](Outcome<void> outcome) {
                    if (!outcome.succeeded()) {
                        reportFailure(outcome.error());
                        return;
                    }
                    reloadItems({id}, [lease] { lease->release(); });
                });
    });
}

} // namespace tessary
