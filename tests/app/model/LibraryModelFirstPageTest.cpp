#include "app/model/LibraryModelFixture.h"

#include "support/LibraryAnswers.h"
#include "support/QtPrinting.h"
#include "support/TestValues.h"

#include <QSignalSpy>

#include <semaphore>

using namespace tessary;
using namespace tessary::test;

namespace {

constexpr qint64 kPage = 2;

// A library of five captures opened with a first page of two. The rest of the library is held on the
// store's thread once it has been read, so the test acts while only the first page is in; the hold
// ends at release() or at the end of the test.
class LibraryModelFirstPageTest : public LibraryModelFixture {
protected:
    void SetUp() override
    {
        for (int day = 5; day >= 1; --day)
            captures.prepend(addCapture(kStart + -day * kDay, QStringLiteral("Capture %1").arg(day)));
        // captures: newest first.
        markRecognised();
    }

    void TearDown() override
    {
        release();
        model.reset();
    }

    ScriptedLibraryDialogs answers;

    void makeHeldModel()
    {
        model = std::make_unique<LibraryModel>(LibraryModel::Services{
            .settings = *settings,
            .activity = activity,
            .clock = clock,
            .folders = folders(),
            .timeZone = [] { return QTimeZone::utc(); },
            .firstPageSize = kPage,
            .restLoaded =
                [this] {
                    held = true;
                    hold.acquire();
                },
            .dialogs = dialogs,
        });
    }

    // Starts the opening and waits until the first page is shown and the rest is read and held.
    void startHeld()
    {
        makeHeldModel();
        model->start([this] { opened = true; });
        ASSERT_TRUE(waitUntil([&] { return held.load() && model->catalog().firstPageOnly(); }));
    }

    void release()
    {
        if (held.exchange(false))
            hold.release();
    }

    void finishOpening()
    {
        release();
        ASSERT_TRUE(waitUntil([&] { return opened; }));
        EXPECT_FALSE(model->catalog().firstPageOnly());
    }

    QStringList captureIDs(std::initializer_list<int> indices) const
    {
        QStringList ids;
        for (int index : indices)
            ids.append(captures.at(index).id);
        return ids;
    }

    QSet<QString> resultIDs() const
    {
        QSet<QString> ids;
        for (const LibrarySearchResult& hit : model->search().searchResults())
            ids.insert(hit.id());
        return ids;
    }

    static QSet<QString> setOf(const QStringList& ids) { return QSet<QString>(ids.begin(), ids.end()); }

    void setTags(const StoredImage& image, const QStringList& tags)
    {
        seed().updateMetadata(image.id, image.title, false, tags, std::nullopt, std::nullopt);
    }

    QList<StoredImage> captures;
    std::unique_ptr<LibraryModel> model;
    std::binary_semaphore hold{0};
    std::atomic<bool> held{false};
    bool opened = false;
};

QStringList completionTags(const LibraryModel& model)
{
    QStringList tags;
    for (const TagCompletion::Entry& entry : model.catalog().tagCompletion().tags())
        tags.append(entry.tag);
    return tags;
}

} // namespace

TEST_F(LibraryModelFirstPageTest, TheNewestCapturesShowFirstAndTheWholeLibraryReplacesThem)
{
    setTags(captures[0], {QStringLiteral("invoice")});
    setTags(captures[4], {QStringLiteral("archive")});
    int published = 0;
    startHeld();
    QObject::connect(&model->catalog(), &LibraryCatalog::itemsChanged, [&] { ++published; });

    EXPECT_EQ(idsOf(model->items()), captureIDs({0, 1}));
    EXPECT_EQ(idsOf(model->visibleItems()), captureIDs({0, 1}));
    EXPECT_EQ(model->selection().selectedID(), captures[0].id);
    // The completion waits for the whole library rather than offer the page's tags as all of them.
    EXPECT_TRUE(completionTags(*model).isEmpty());
    EXPECT_FALSE(model->ocrQueue().isRunning());
    EXPECT_EQ(activity.requestQuit(), "Wait for the library to finish opening.");

    finishOpening();
    EXPECT_EQ(published, 1);
    EXPECT_EQ(idsOf(model->items()), captureIDs({0, 1, 2, 3, 4}));
    EXPECT_EQ(idsOf(model->visibleItems()), captureIDs({0, 1, 2, 3, 4}));
    EXPECT_EQ(completionTags(*model), (QStringList{QStringLiteral("archive"), QStringLiteral("invoice")}));
    EXPECT_EQ(model->selection().selectedID(), captures[0].id);
    EXPECT_TRUE(model->ocrQueue().isRunning());
    EXPECT_TRUE(activity.operations().isEmpty());
}

TEST_F(LibraryModelFirstPageTest, TheListCountsTheRowsStillToBeReadWhereItShowsTheWholeLibrary)
{
    // One trashed capture in the page and one past it: neither is a row of the whole list.
    seed().setTrashed(captures[0].id, true);
    seed().setTrashed(captures[4].id, true);
    startHeld();
    ASSERT_EQ(idsOf(model->visibleItems()), captureIDs({1}));

    struct Case {
        const char* name;
        std::function<void(LibraryModel&)> change;
        qsizetype pending;
    };
    const Case cases[] = {
        {"the whole library, newest first", [](LibraryModel&) {}, 2},
        {"a section of a part", [](LibraryModel& m) { m.query().setSection(QStringLiteral("Favorites")); },
         0},
        {"back to the whole library",
         [](LibraryModel& m) { m.query().setSection(QStringLiteral("All captures")); }, 2},
        {"a filter",
         [](LibraryModel& m) {
             CaptureSearchFilters filters = m.query().filters();
             filters.mediaKind = MediaKind::video;
             m.query().setFilters(filters);
         },
         0},
        {"no filter again", [](LibraryModel& m) { m.query().resetFilters(); }, 2},
        {"a search", [](LibraryModel& m) { m.query().setQuery(QStringLiteral("Capture")); }, 0},
        {"no search, oldest first",
         [](LibraryModel& m) {
             m.query().setQuery({});
             m.query().setSort(LibrarySearchSort::oldest);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change(*model);
        EXPECT_EQ(model->list().pendingRows(), c.pending);
        EXPECT_EQ(model->list().rowCount(), model->visibleItems().size() + c.pending);
    }

    model->query().setSort(LibrarySearchSort::newest);
    QSignalSpy resets(&model->list(), &LibraryList::modelReset);
    finishOpening();
    EXPECT_EQ(idsOf(model->visibleItems()), captureIDs({1, 2, 3}));
    EXPECT_EQ(model->list().pendingRows(), 0);
    EXPECT_EQ(model->list().rowCount(), 3);
    EXPECT_EQ(resets.count(), 1) << "the rest of the library fills the rows in one change";
}

TEST_F(LibraryModelFirstPageTest, APageShowsOnlyWhatBeginsTheWholeList)
{
    // The oldest capture is a favourite; samples are dated from the real clock, after every capture.
    seed().updateMetadata(captures[4].id, captures[4].title, true, std::nullopt, std::nullopt, std::nullopt);
    struct Case {
        const char* name;
        std::function<void(LibraryModel&)> view;
        bool pageShown;
        QStringList duringPage;
        QStringList whole;
    };
    const Case cases[] = {
        {"newest first", [](LibraryModel&) {}, true, captureIDs({0, 1}), captureIDs({0, 1, 2, 3, 4})},
        {"favourites: none among the newest yet",
         [](LibraryModel& m) { m.query().setSection(QStringLiteral("Favorites")); },
         true,
         {},
         captureIDs({4})},
        {"oldest first",
         [](LibraryModel& m) { m.query().setSort(LibrarySearchSort::oldest); },
         false,
         {},
         captureIDs({4, 3, 2, 1, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        held = false;
        opened = false;
        makeHeldModel();
        c.view(*model);
        model->start([this] { opened = true; });
        ASSERT_TRUE(waitUntil([&] { return held.load(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(model->catalog().firstPageOnly(), c.pageShown);
        EXPECT_EQ(idsOf(model->visibleItems()), c.duringPage);
        finishOpening();
        EXPECT_EQ(idsOf(model->visibleItems()), c.whole);
        EXPECT_EQ(model->selection().selectedID(), captures[0].id);
        model.reset();
    }
}

TEST_F(LibraryModelFirstPageTest, AViewChangedWhileThePageIsInShowsNothingItCouldGetWrong)
{
    startHeld();
    model->query().setSort(LibrarySearchSort::oldest);
    EXPECT_TRUE(model->visibleItems().isEmpty());
    model->query().setSort(LibrarySearchSort::newest);
    EXPECT_EQ(idsOf(model->visibleItems()), captureIDs({0, 1}));

    // A search cannot be answered from the page: its hits may lie anywhere in the library.
    model->query().setQuery(QStringLiteral("capture"));
    EXPECT_TRUE(model->visibleItems().isEmpty());
    finishOpening();
    // The search typed during the page, then its restart by the whole list.
    endPause(LibrarySearch::kSearchDelay, 2);
    ASSERT_TRUE(waitUntil([&] { return !model->search().searching(); }));
    EXPECT_EQ(model->visibleItems().size(), 5);
}

TEST_F(LibraryModelFirstPageTest, AnEditMadeOnTheFirstPageSurvivesTheWholeList)
{
    startHeld();
    model->updateItem(*model->item(captures[1].id), [](LibraryItem& item) {
        item.title = QStringLiteral("Edited");
        item.tags = {QStringLiteral("draft")};
    });
    // The user picks another capture than the newest.
    model->selection().setSelectedID(captures[1].id);
    finishOpening();
    // The write waits behind the load on the store's thread, then goes out.
    endPause(DetailWrites::kMetadataWriteDelay, 1);
    ASSERT_TRUE(waitUntil([&] { return !model->detailWrites().writingMetadata(); }));

    EXPECT_EQ(model->items().size(), 5);
    EXPECT_EQ(model->item(captures[1].id)->title, "Edited");
    EXPECT_EQ(completionTags(*model), QStringList{QStringLiteral("draft")});
    EXPECT_EQ(seed().loadImage(captures[1].id)->title, "Edited");
    EXPECT_EQ(model->selection().selectedID(), captures[1].id);
}

TEST_F(LibraryModelFirstPageTest, AReloadOfACaptureNotLoadedYetIsNotLost)
{
    startHeld();
    // Changed after the rest was read: the load holds the old title.
    seed().updateMetadata(captures[3].id, QStringLiteral("Renamed"), false, std::nullopt, std::nullopt,
                          std::nullopt);
    bool reloaded = false;
    model->reloadItems({captures[3].id}, [&] { reloaded = true; });
    // An edit meanwhile makes the loaded library be prepared again, after the reload has read.
    model->updateItem(*model->item(captures[0].id), [](LibraryItem& item) { item.favorite = true; });
    finishOpening();
    ASSERT_TRUE(reloaded);
    // The reload of what was not loaded waits for the edit's write, as every reload does.
    endPause(DetailWrites::kMetadataWriteDelay, 1);
    ASSERT_TRUE(waitUntil([&] { return model->item(captures[3].id)->title == QStringLiteral("Renamed"); }));
    EXPECT_TRUE(model->item(captures[0].id)->favorite);
}

TEST_F(LibraryModelFirstPageTest, TheTrashEmptiedWhileThePageIsInStaysEmpty)
{
    seed().setTrashed(captures[3].id, true);
    answers.confirmations = {true};
    dialogs = &answers;
    startHeld();
    model->cleanup().emptyTrash();
    finishOpening();
    ASSERT_TRUE(waitUntil([&] { return !model->cleanup().cleaningLibrary(); }));
    EXPECT_EQ(idsOf(model->items()), captureIDs({0, 1, 2, 4}));
    EXPECT_FALSE(seed().loadImage(captures[3].id));
}

TEST_F(LibraryModelFirstPageTest, TheTrashIsPurgedByAgeAfterTheWholeLibraryIsIn)
{
    ManualClock past(kStart + -31 * kDay);
    {
        ImageStore::Options options;
        options.databasePath = databasePath();
        options.clock = &past;
        ImageStore store(imageRoot(), options);
        store.setTrashed(captures[4].id, true);
    }
    settings->setInteger(QStringLiteral("trashRetentionDays"), 30);
    startHeld();
    finishOpening();
    EXPECT_EQ(idsOf(model->items()), captureIDs({0, 1, 2, 3}));
    EXPECT_FALSE(QFile::exists(captures[4].url));
}

TEST_F(LibraryModelFirstPageTest, ASearchTypedWhileTheWholeListIsReadIsAnsweredBesideItAsItIsAfterwards)
{
    seed().updateMetadata(captures[3].id, QStringLiteral("Harbour 4"), false, std::nullopt, std::nullopt,
                          std::nullopt);
    startHeld();
    struct Case {
        const char* text;
        QStringList hits;
    };
    // A title word, and part of one, which only the scan finds.
    const Case cases[] = {{"capture", captureIDs({0, 1, 2, 4})}, {"arbou", captureIDs({3})}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        model->query().setQuery(QString::fromLatin1(c.text));
        endPause(LibrarySearch::kSearchDelay, pausesOf(LibrarySearch::kSearchDelay));
        // The whole list stays held until the search has answered.
        ASSERT_TRUE(waitUntil([&] { return !model->search().searching(); }, std::chrono::seconds(20)));
        EXPECT_TRUE(held.load());
        EXPECT_FALSE(model->search().searchError());
        EXPECT_EQ(resultIDs(), setOf(c.hits));
    }

    // The whole list restarts the search, which finds the same, now shown.
    finishOpening();
    clock.advance(LibrarySearch::kSearchDelay);
    ASSERT_TRUE(waitUntil([&] { return !model->search().searching(); }));
    EXPECT_EQ(resultIDs(), setOf(captureIDs({3})));
    EXPECT_EQ(idsOf(model->visibleItems()), captureIDs({3}));
}

TEST_F(LibraryModelFirstPageTest, ASearchSeesTheWritesQueuedBeforeIt)
{
    startHeld();
    // Every answer the search gives, as it arrives.
    QList<QSet<QString>> answers;
    QObject::connect(&model->search(), &LibrarySearch::searchResultsChanged, [&] {
        if (!model->search().searchResults().isEmpty())
            answers.append(resultIDs());
    });

    // Queued on the store behind the whole list, which is still being read.
    model->cleanup().setTrashed({captures[1].id}, true);
    model->query().setQuery(QStringLiteral("capture"));
    endPause(LibrarySearch::kSearchDelay, 1);
    QCoreApplication::processEvents();
    finishOpening();
    // The capture leaves the list once trashed, which searches again.
    ASSERT_TRUE(waitUntil([&] { return activity.operations().isEmpty(); }));
    clock.advance(LibrarySearch::kSearchDelay);
    ASSERT_TRUE(waitUntil([&] { return !model->search().searching() && !answers.isEmpty(); }));
    for (const QSet<QString>& answer : answers)
        EXPECT_FALSE(answer.contains(captures[1].id));
    EXPECT_EQ(answers.constLast(), setOf(captureIDs({0, 2, 3, 4})));
}

TEST_F(LibraryModelFirstPageTest, ASearchWhileThePageIsInListsItsHitsAtOnceAsTheWholeListWill)
{
    seed().updateMetadata(captures[3].id, QStringLiteral("Harbour 4"), false, std::nullopt, std::nullopt,
                          std::nullopt);
    struct Case {
        LibrarySearchSort sort;
        // Empty where the order is the ranking's, compared only with the list after the whole library.
        QStringList listed;
    };
    const Case cases[] = {
        {LibrarySearchSort::newest, captureIDs({0, 1, 2, 4})},
        {LibrarySearchSort::oldest, captureIDs({4, 2, 1, 0})},
        {LibrarySearchSort::relevance, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(LibrarySearchSort(c.sort).rawValue().toStdString());
        opened = false;
        startHeld();
        const qint64 navigation = model->catalog().navigationGeneration();
        model->query().setSort(c.sort);
        model->query().setQuery(QStringLiteral("capture"));
        endPause(LibrarySearch::kSearchDelay, pausesOf(LibrarySearch::kSearchDelay));
        ASSERT_TRUE(waitUntil([&] { return !model->search().searching(); }, std::chrono::seconds(20)));
        ASSERT_TRUE(held.load());
        ASSERT_TRUE(model->catalog().firstPageOnly());
        // The hits past the page join the list once each, and the viewer may move to them.
        const QStringList loaded = idsOf(model->items());
        EXPECT_EQ(setOf(loaded).size(), loaded.size());
        for (const QString& id : loaded)
            EXPECT_EQ(model->items().at(model->catalog().itemIndex(id)).id, id);
        EXPECT_TRUE(model->catalog().isNavigable(captures[4].id));
        EXPECT_GT(model->catalog().navigationGeneration(), navigation);
        const QStringList during = idsOf(model->visibleItems());
        if (!c.listed.isEmpty()) {
            EXPECT_EQ(during, c.listed);
        }
        EXPECT_EQ(setOf(during), setOf(captureIDs({0, 1, 2, 4})));
        EXPECT_EQ(model->list().rowCount(), during.size());

        // A hit the page did not hold, chosen before the rest arrives.
        model->selection().setSelectedID(captures[4].id);
        QSignalSpy selectionChanges(&model->selection(), &LibrarySelection::selectedIDChanged);
        finishOpening();
        EXPECT_EQ(idsOf(model->visibleItems()), during) << "the whole list takes over the same rows";
        // Once each, in library order.
        EXPECT_EQ(idsOf(model->items()), captureIDs({0, 1, 2, 3, 4}));
        // The whole list restarts the search, which finds the same.
        endPause(LibrarySearch::kSearchDelay, pausesOf(LibrarySearch::kSearchDelay));
        ASSERT_TRUE(waitUntil([&] { return !model->search().searching(); }));
        EXPECT_EQ(idsOf(model->visibleItems()), during);
        EXPECT_EQ(model->selection().selectedID(), captures[4].id);
        EXPECT_EQ(selectionChanges.count(), 0);
        model.reset();
    }
}

TEST_F(LibraryModelFirstPageTest, AnEditOfAHitPastThePageShowsBeforeAndAfterTheWholeList)
{
    startHeld();
    model->query().setQuery(QStringLiteral("capture"));
    endPause(LibrarySearch::kSearchDelay, pausesOf(LibrarySearch::kSearchDelay));
    ASSERT_TRUE(waitUntil([&] { return !model->search().searching(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(held.load());
    ASSERT_EQ(idsOf(model->visibleItems()), captureIDs({0, 1, 2, 3, 4}));

    model->updateItem(*model->item(captures[3].id), [](LibraryItem& item) {
        item.title = QStringLiteral("Capture renamed");
        item.favorite = true;
    });
    const auto shown = [&]() -> std::optional<LibraryItem> {
        for (const LibraryItem& item : model->visibleItems()) {
            if (item.id == captures[3].id)
                return item;
        }
        return std::nullopt;
    };
    ASSERT_TRUE(shown());
    EXPECT_EQ(shown()->title, "Capture renamed");
    EXPECT_TRUE(shown()->favorite);

    finishOpening();
    endPause(DetailWrites::kMetadataWriteDelay, 1);
    ASSERT_TRUE(waitUntil([&] { return !model->detailWrites().writingMetadata(); }));
    endPause(LibrarySearch::kSearchDelay, pausesOf(LibrarySearch::kSearchDelay));
    ASSERT_TRUE(waitUntil([&] { return !model->search().searching(); }));
    EXPECT_EQ(idsOf(model->visibleItems()), captureIDs({0, 1, 2, 3, 4}));
    ASSERT_TRUE(shown());
    EXPECT_EQ(shown()->title, "Capture renamed");
    EXPECT_TRUE(shown()->favorite);
    EXPECT_EQ(seed().loadImage(captures[3].id)->title, "Capture renamed");
}
