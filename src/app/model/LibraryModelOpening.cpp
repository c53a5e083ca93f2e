// Opening the library at launch: the newest captures are read and shown first, the whole library
// replaces them once it is read, then text recognition starts, the Trash is emptied by age and the
// newest capture is selected.
#include "app/model/LibraryModel.h"

#include "app/model/LibraryUnavailableError.h"
#include "core/common/Clock.h"
#include "core/library/ocr/OCRQueue.h"
#include "core/library/store/ImageStore.h"
#include "core/lifecycle/ApplicationActivity.h"
#include "platform/posix/FreeMemory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace tessary {

namespace {

// Preparations of the loaded library against a state that keeps moving, before the main thread does
// it once itself.
constexpr int kPreparationTries = 3;

bool isUnavailableLibrary(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const LibraryUnavailableError&) {
        return true;
    } catch (...) {
        return false;
    }
}

LibraryPlace placeOf(const StoredImage& image)
{
    return LibraryPlace{.createdAt = image.createdAt, .id = image.id};
}

// The newest captures, with the list they make, built on the store's thread. When fewer than a page
// came back they are the whole library.
struct FirstPage {
    std::vector<StoredImage> images;
    bool whole = false;
    // Stored captures outside the Trash past the page.
    qint64 restUntrashed = 0;
    std::optional<PreparedItems> prepared;
    QStringList recordingWarnings;
    QStringList storeWarnings;
};

// The whole library as loaded, with the list it makes.
struct LoadedLibrary {
    std::shared_ptr<const std::vector<StoredImage>> images;
    PreparedItems prepared;
};

} // namespace

void LibraryModel::start(std::function<void()> done)
{
    runLibraryOperation(ApplicationActivity::libraryOpening, [&](Lease lease) {
        if (m_didLoad)
            return;
        m_didLoad = true;
        m_feedback.beginJoiningErrors();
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
    const QList<LibraryItem> current = m_catalog.items();
    const LibraryItemPlaces places = m_catalog.places();
    VisibleBasis basis = m_visible->basis();
    const PreparationBasis preparation = preparationBasis();
    const qint64 pageSize = std::max<qint64>(m_services.firstPageSize, 1);
    // A folder chosen or stopped while the library opens is not replaced by the stored one.
    const QUuid watchGeneration = m_imports.watchGeneration();
    m_storage->onStore(
        this,
        [this, current, places, basis, pageSize](ImageStore& store) mutable {
            FirstPage page;
            page.images = store.loadNewest(pageSize);
            // The first search should find the folded texts ready rather than fold them itself.
            store.foldSearchTextInBackground();
            page.whole = qint64(page.images.size()) < pageSize;
            page.recordingWarnings = store.recordingRecoveryWarnings();
            page.storeWarnings = store.recoveryWarnings();
            if (!page.whole && !page.images.empty()) {
                basis.loadedThrough = placeOf(page.images.back());
                // So the grid can reach the whole library before the rest is read.
                page.restUntrashed = store.countUntrashed() -
                                     std::count_if(page.images.cbegin(), page.images.cend(),
                                                   [](const StoredImage& image) { return !image.trashedAt; });
            }
            // A page that cannot begin the visible list is not shown on its own.
            if (page.whole || servesFromNewest(basis.query, basis.sort))
                page.prepared = prepareItems(LibraryItem::merging(page.images, current), current, places,
                                             basis, m_services.clock.now());
            return page;
        },
        [this, lease, done, preparation, watchGeneration](Outcome<FirstPage> outcome) mutable {
            const auto end = [this, lease, done] {
                m_feedback.endJoiningErrors();
                lease->release();
                if (done)
                    done();
            };
            // The watched folders resume last, the inbox only when the library loaded.
            const auto finish = [this, end, watchGeneration] {
                m_watchedFolders->resume(watchGeneration, true, end);
            };
            if (!outcome.succeeded()) {
                if (m_locations.restored && isUnavailableLibrary(outcome.error())) {
                    // Nothing was made in its place; the user may go back to the default library.
                    finish();
                    m_backups->offerDefaultLibrary(outcome.error());
                    return;
                }
                m_feedback.reportFailure(outcome.error());
                m_watchedFolders->resume(watchGeneration, false, end);
                return;
            }
            FirstPage page = std::move(outcome).value();
            if (!page.recordingWarnings.isEmpty())
                m_feedback.reportError(
                    QStringLiteral("Some interrupted recordings could not be recovered. Their staging "
                                   "files have been preserved.\n") +
                    page.recordingWarnings.join(QLatin1Char('\n')));
            if (!page.storeWarnings.isEmpty())
                m_feedback.reportError(
                    QStringLiteral("Some files left by an interrupted save could not be taken into the "
                                   "library. Nothing was deleted.\n") +
                    page.storeWarnings.join(QLatin1Char('\n')));
            const std::optional<QString> newest =
                page.images.empty() ? std::nullopt : std::optional<QString>(page.images.front().id);

            if (page.whole) {
                if (!m_locations.profiling)
                    ocrQueue().start();
                if (stillCurrent(preparation) && page.prepared)
                    publishPrepared(std::move(*page.prepared));
                else
                    setItems(LibraryItem::merging(page.images, m_catalog.items()));
                m_storage->releaseOffMainThread(this, std::move(page));
                afterLoad(finish, newest, false);
                return;
            }

            // Only where the page begins the list as it is now: the newest order, no search.
            bool shown = false;
            m_visible->setRestUntrashed(std::max<qint64>(page.restUntrashed, 0));
            if (servesFromNewest(m_query.query(), m_query.sort())) {
                m_catalog.setLoadedThrough(placeOf(page.images.back()));
                if (stillCurrent(preparation) && page.prepared)
                    publishPrepared(std::move(*page.prepared));
                else
                    setItems(LibraryItem::merging(page.images, m_catalog.items()));
                m_selection.selectForOpening(newest);
                shown = true;
            }
            m_storage->releaseOffMainThread(this, std::move(page));
            loadRest(finish, newest, shown);
        });
}

void LibraryModel::loadRest(std::function<void()> finish, std::optional<QString> newest, bool selectedAtPage)
{
    m_restPending = true;
    const WholeListInputs inputs = wholeListInputs();
    m_storage->readOnStore(
        this,
        [this, inputs](ImageStore& store) {
            LoadedLibrary loaded;
            auto images = std::make_shared<const std::vector<StoredImage>>(store.loadAll());
            if (m_services.restLoaded)
                m_services.restLoaded();
            // The entries already listed stay as they are: they hold what happened to them since.
            loaded.prepared = prepareItems(LibraryItem::merging(*images, inputs.items), inputs.items,
                                           inputs.places, inputs.visible, m_services.clock.now());
            loaded.images = std::move(images);
            return loaded;
        },
        [this, finish, newest, selectedAtPage,
         preparation = inputs.preparation](Outcome<LoadedLibrary> outcome) {
            if (!outcome.succeeded()) {
                // The first page stays, still known as only the start of the library.
                m_feedback.reportFailure(outcome.error());
                finish();
                return;
            }
            LoadedLibrary loaded = std::move(outcome).value();
            if (!m_locations.profiling)
                ocrQueue().start();
            adoptLoadedLibrary(
                std::move(loaded.images), std::move(loaded.prepared), preparation, kPreparationTries,
                [this, finish, newest, selectedAtPage] { afterLoad(finish, newest, selectedAtPage); });
        });
}

void LibraryModel::adoptLoadedLibrary(std::shared_ptr<const std::vector<StoredImage>> images,
                                      PreparedItems prepared, PreparationBasis basis, int triesLeft,
                                      std::function<void()> next)
{
    if (!m_restPending) {
        // A reload of the whole library read it later and is in place already.
        m_storage->releaseOffMainThread(this, std::move(prepared));
        m_storage->releaseOffMainThread(this, std::move(images));
        next();
        return;
    }
    if (stillCurrent(basis) || triesLeft == 0) {
        const bool prepareHere = !stillCurrent(basis);
        const QSet<QString> deferred = std::exchange(m_reloadAfterLoad, {});
        endFirstPageOnly();
        if (prepareHere) {
            m_storage->releaseOffMainThread(this, std::move(prepared));
            setItems(LibraryItem::merging(*images, m_catalog.items()));
        } else {
            publishPrepared(std::move(prepared));
        }
        m_storage->releaseOffMainThread(this, std::move(images));
        // Reading and preparing the whole library freed about as much as it holds, most of it in the
        // store thread's heap: handed back once the values queued before it are freed. It changes nothing
        // a search finds, so a search typed meanwhile does not wait for it.
        m_storage->readOnStore(
            this, [](ImageStore&) { FreeMemory::returnToSystem(); }, [](Outcome<void>) {});
        // What reloads found not loaded yet is read again, now that it is listed.
        if (!deferred.isEmpty())
            reloadItems(deferred);
        next();
        return;
    }
    m_storage->releaseOffMainThread(this, std::move(prepared));
    // Something changed the list or what it shows while the library was read: it is made again from
    // the loaded captures and the list as it is now.
    const WholeListInputs inputs = wholeListInputs();
    m_storage->readOnStore(
        this,
        [this, images, inputs](ImageStore&) {
            return prepareItems(LibraryItem::merging(*images, inputs.items), inputs.items, inputs.places,
                                inputs.visible, m_services.clock.now());
        },
        [this, images, now = inputs.preparation, triesLeft, next](Outcome<PreparedItems> outcome) mutable {
            if (!outcome.succeeded()) {
                adoptLoadedLibrary(std::move(images), {}, {.itemsGeneration = -1}, 0, std::move(next));
                return;
            }
            adoptLoadedLibrary(std::move(images), std::move(outcome).value(), now, triesLeft - 1,
                               std::move(next));
        });
}

void LibraryModel::endFirstPageOnly()
{
    m_catalog.setLoadedThrough(std::nullopt);
    m_restPending = false;
    m_reloadAfterLoad.clear();
}

void LibraryModel::addSearchedItems(std::span<const StoredImage> images)
{
    // Once the whole library is in, a capture it does not hold is gone.
    if (!m_catalog.firstPageOnly())
        return;
    // Looked up before any is inserted: the places hold for the list as it was.
    QList<LibraryItem> added;
    QSet<QString> ids;
    for (const StoredImage& image : images) {
        if (m_catalog.find(image.id) || ids.contains(image.id))
            continue;
        ids.insert(image.id);
        added.append(LibraryItem::fromStoredImage(image));
    }
    m_catalog.insert(added, &LibraryItem::libraryOrder);
}

void LibraryModel::afterLoad(std::function<void()> finish, std::optional<QString> newest, bool selectedAtPage)
{
    const auto select = [this, newest, selectedAtPage, finish] {
        // Where the first page selected it already, only while the user has chosen nothing since.
        if (newest && (!selectedAtPage || m_selection.openingSelected()))
            m_selection.setSelectedID(newest);
        m_selection.endOpening();
        finish();
    };
    if (m_locations.profiling)
        select();
    else
        m_cleanup->purgeExpiredTrash(select);
}

} // namespace tessary
