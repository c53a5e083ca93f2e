/*
 * Runs a library model's search against a store filled with captures, from typing the query to the
 * list that is shown. A new query first waits out a delay on a clock the test moves itself, then
 * the store answers in the background, and the answer replaces the visible list. Tests add their
 * captures before open(), set a query, end the delay and wait until searching() turns false. The
 * onSearch hook and the searches counter show what really reached the store. Failures are provoked
 * by renaming the table that the search reads.
 */
#include "app/model/LibraryModelFixture.h"

#include "support/QtPrinting.h"
#include "support/TestValues.h"

#include <QDateTime>
#include <QSignalSpy>

#include <future>

using namespace tessary;
using namespace tessary::test;

namespace {

class LibraryModelSearchTest : public LibraryModelFixture {
protected:
    void open()
    {
        // The captures are marked as recognised before the model starts, and the recognition queue
        // is stopped after it. One test compares the complete list of pending delays, so nothing
        // but the search may be waiting on the clock.
        markRecognised();
        model = makeModel();
        start(*model);
        model->ocrQueue().stop();
    }

    // Lets the delay of the nth first page run out and waits for its answer.
    void answerFirstPage(size_t nth)
    {
        // nth counts the search delays since the start of the test, including those a later
        // keystroke replaced. After five keystrokes the one to end is the fifth. Clearing the
        // query and loading a further page start no such delay and are not counted.
        endPause(LibrarySearch::kSearchDelay, nth);
        // A failure here leaves only this helper, and the calling test goes on with its own
        // checks.
        ASSERT_TRUE(waitUntil([&] { return !model->search().searching(); }));
    }

    // A set, so it tells which captures were found but not in which order. Tests that care about
    // the order compare visibleItems().
    QSet<QString> resultIDs() const
    {
        QSet<QString> ids;
        for (const LibrarySearchResult& hit : model->search().searchResults())
            ids.insert(hit.id());
        return ids;
    }

    // As a member of the derived class the model is destroyed before everything the fixture holds.
    std::unique_ptr<LibraryModel> model;
};

} // namespace

TEST_F(LibraryModelSearchTest, OnlyTheLastKeystrokeOfABurstReachesTheStore)
{
    const StoredImage invoice = addCapture(kStart, QStringLiteral("invoice March"));
    addCapture(kStart + -kDay, QStringLiteral("holiday"));
    open();
    QStringList asked;
    // The hook can run outside the test's thread, so asked is read only when no search is under
    // way.
    onSearch = [&](const LibrarySearchRequest& request) { asked.append(request.query); };

    // The clock stands still during the loop, so each keystroke replaces a delay that has not yet
    // run out.
    for (const char* typed : {"i", "in", "inv", "invo", "invoice"})
        model->query().setQuery(QString::fromLatin1(typed));
    // searching() is already true during the delay, before the store has been asked anything.
    EXPECT_TRUE(model->search().searching());
    answerFirstPage(5);
    EXPECT_EQ(searches.load(), 1);
    EXPECT_EQ(asked, QStringList{QStringLiteral("invoice")});
    EXPECT_EQ(resultIDs(), QSet<QString>{invoice.id});
    EXPECT_EQ(idsOf(model->visibleItems()), QStringList{invoice.id});
    EXPECT_FALSE(model->search().searchHasMore());
    EXPECT_EQ(model->search().searchError(), std::nullopt);
}

TEST_F(LibraryModelSearchTest, TheDelayCountsFromTheLastKeystrokeAndEndsWithTheQuery)
{
    using namespace std::chrono_literals;
    const StoredImage invoice = addCapture(kStart, QStringLiteral("invoice"));
    open();
    QStringList asked;
    onSearch = [&](const LibrarySearchRequest& request) { asked.append(request.query); };

    model->query().setQuery(QStringLiteral("inv"));
    clock.advance(100ms);
    model->query().setQuery(QStringLiteral("invoice"));
    // 100 of the 150 ms had passed when the second keystroke came. The full 150 ms are pending
    // again, not the remaining 50, and the first delay is gone from the list.
    EXPECT_EQ(pendingDelays(), std::vector<std::chrono::nanoseconds>{150ms});
    clock.advance(149ms);
    // One millisecond short of the delay nothing has been sent, which places the search exactly at
    // its end.
    EXPECT_EQ(pendingDelays(), std::vector<std::chrono::nanoseconds>{1ms});
    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return !model->search().searching(); }));
    EXPECT_EQ(asked, QStringList{QStringLiteral("invoice")});
    EXPECT_EQ(resultIDs(), QSet<QString>{invoice.id});

    // Clearing the query drops the delay of the search it replaced.
    model->query().setQuery(QStringLiteral("holiday"));
    model->query().setQuery(QString());
    EXPECT_TRUE(pendingDelays().empty());
    // Far more than the 150 ms, so a delay that had survived the clearing would run out here.
    // Processing the events then lets its search start, and asked would grow.
    clock.advance(1s);
    QCoreApplication::processEvents();
    EXPECT_EQ(asked, QStringList{QStringLiteral("invoice")});
}

TEST_F(LibraryModelSearchTest, EachKeystrokeGathersTheListOnceAndItsAnswerOnceMore)
{
    const StoredImage invoice = addCapture(kStart, QStringLiteral("invoice March"));
    const StoredImage holiday = addCapture(kStart + -kDay, QStringLiteral("holiday"));
    open();
    // Results of an earlier search are on show, so the first keystroke has some to drop.
    model->query().setQuery(QStringLiteral("holiday"));
    answerFirstPage(1);
    ASSERT_EQ(resultIDs(), QSet<QString>{holiday.id});

    // The spies are created after the first answer, so they count only what the keystrokes below
    // cause.
    QSignalSpy gathered(&model->catalog(), &LibraryCatalog::visibleItemsChanged);
    // Each gathering replaces the list its views show once.
    QSignalSpy resets(&model->list(), &LibraryList::modelReset);
    int keystrokes = 0;
    for (const char* typed : {"i", "in", "inv"}) {
        model->query().setQuery(QString::fromLatin1(typed));
        // One gathering for each keystroke, although the first one changes two things at once: the
        // query and the results it drops.
        EXPECT_EQ(gathered.count(), ++keystrokes) << typed;
        EXPECT_EQ(resets.count(), keystrokes) << typed;
    }
    // The fourth delay: "holiday" took the first, and "i", "in" and "inv" the next three.
    answerFirstPage(4);
    EXPECT_EQ(gathered.count(), keystrokes + 1);
    EXPECT_EQ(resets.count(), keystrokes + 1);
    EXPECT_EQ(idsOf(model->visibleItems()), QStringList{invoice.id});

    // The same text again gathers nothing and asks nothing.
    model->query().setQuery(QStringLiteral("inv"));
    EXPECT_EQ(gathered.count(), keystrokes + 1);
    EXPECT_EQ(resets.count(), keystrokes + 1);
    EXPECT_FALSE(model->search().searching());
    EXPECT_EQ(resultIDs(), QSet<QString>{invoice.id});
}

TEST_F(LibraryModelSearchTest, TheAnswerOfAReplacedSearchIsDropped)
{
    const StoredImage invoice = addCapture(kStart, QStringLiteral("invoice"));
    const StoredImage holiday = addCapture(kStart + -kDay, QStringLiteral("holiday"));
    open();
    // The first search is held in the store until the query has changed.
    std::promise<void> release;
    // Captured by reference in the hook, so it has to outlive the search that waits on it. Only
    // the request for "invoice" waits; the one for "holiday" passes straight through.
    std::shared_future<void> released = release.get_future().share();
    onSearch = [&](const LibrarySearchRequest& request) {
        if (request.query == "invoice")
            released.wait();
    };

    model->query().setQuery(QStringLiteral("invoice"));
    // Ends the delay without waiting for an answer, since none can come before release is set.
    endPause(LibrarySearch::kSearchDelay, 1);
    // Makes sure the first search has really reached the store. Were the query changed earlier,
    // the search would be dropped during its delay and no late answer would be put to the test.
    ASSERT_TRUE(waitUntil([&] { return searches.load() == 1; }));
    model->query().setQuery(QStringLiteral("holiday"));
    release.set_value();
    answerFirstPage(2);
    // Both searches ran, so the first answer was dropped after the fact and not merely avoided.
    EXPECT_EQ(searches.load(), 2);
    EXPECT_EQ(resultIDs(), QSet<QString>{holiday.id});
    // Nothing of the first answer arrives later.
    QCoreApplication::processEvents();
    EXPECT_EQ(resultIDs(), QSet<QString>{holiday.id});
    EXPECT_FALSE(resultIDs().contains(invoice.id));
}

TEST_F(LibraryModelSearchTest, PagesOfTwoHundredAndTheirFailures)
{
    QSet<QString> all;
    // The captures lie a minute apart, so the oldest of them is 199 minutes before kStart and
    // still newer than the one added below, a day before. "alpha" matches these 200, "invoice" all
    // 201.
    for (int i = 0; i < 200; ++i)
        all.insert(addCapture(kStart + double(-i * 60), QStringLiteral("invoice alpha %1").arg(i)).id);
    const StoredImage last = addCapture(kStart + -kDay, QStringLiteral("invoice beta"));
    all.insert(last.id);
    open();

    // Exactly 200 hits: no further page.
    model->query().setQuery(QStringLiteral("alpha"));
    answerFirstPage(1);
    EXPECT_EQ(model->search().searchResults().size(), 200);
    EXPECT_FALSE(model->search().searchHasMore());
    // Without a further page this does nothing: no search begins and the counter stays at 1.
    model->search().loadMoreSearchResults();
    EXPECT_FALSE(model->search().searching());
    EXPECT_EQ(searches.load(), 1);

    // 201 hits: 200 and a further page with the last one.
    model->query().setQuery(QStringLiteral("invoice"));
    answerFirstPage(2);
    EXPECT_EQ(model->search().searchResults().size(), 200);
    EXPECT_TRUE(model->search().searchHasMore());
    // A further page is asked for at once, so there is no delay to end here, only an answer to
    // wait for.
    model->search().loadMoreSearchResults();
    EXPECT_TRUE(model->search().searching());
    ASSERT_TRUE(waitUntil([&] { return !model->search().searching(); }));
    EXPECT_EQ(model->search().searchResults().size(), 201);
    // All ids are there, so the second page joined the first without a gap or a repeat.
    EXPECT_EQ(resultIDs(), all);
    EXPECT_FALSE(model->search().searchHasMore());
    EXPECT_EQ(model->visibleItems().size(), 201);

    // A failing next page shows the store's text alone and can be asked for again; a failing first
    // page says the search could not finish. The query is typed again from an empty field.
    model->query().setQuery(QString());
    model->query().setQuery(QStringLiteral("invoice"));
    answerFirstPage(3);
    ASSERT_TRUE(model->search().searchHasMore());
    // With the table renamed, any search that reads it fails, while the captures themselves stay
    // in the store.
    execute(QStringLiteral("ALTER TABLE screenshot_fts RENAME TO screenshot_fts_gone"));
    model->search().loadMoreSearchResults();
    ASSERT_TRUE(waitUntil([&] { return !model->search().searching(); }));
    ASSERT_TRUE(model->search().searchError());
    EXPECT_FALSE(model->search().searchError()->isEmpty());
    EXPECT_FALSE(model->search().searchError()->startsWith(QStringLiteral("Search could not finish")));
    // The failed page costs nothing that was already loaded: the 200 hits stay, and
    // searchHasMore() stays true so that the page can be asked for again.
    EXPECT_EQ(model->search().searchResults().size(), 200);
    EXPECT_TRUE(model->search().searchHasMore());

    model->query().setQuery(QStringLiteral("beta"));
    answerFirstPage(4);
    ASSERT_TRUE(model->search().searchError());
    EXPECT_TRUE(model->search().searchError()->startsWith(QStringLiteral("Search could not finish: ")));
    // Something has to follow the prefix, so the reason is passed on and not just the fact.
    EXPECT_GT(model->search().searchError()->size(), QStringLiteral("Search could not finish: ").size());
}

TEST_F(LibraryModelSearchTest, TheRequestFollowsTheSectionAndFilters)
{
    // open() is not needed, as no search is run: the test only looks at the request the query
    // would send.
    model = makeModel();
    // Only the date of this value is used. "Today" is expected to run from midnight to midnight
    // UTC around kStart.
    const QDateTime noon = QDateTime::fromSecsSinceEpoch(qint64(kStart.unixSeconds), QTimeZone::utc());
    const Timestamp today = Timestamp::fromDateTime(QDateTime(noon.date(), QTime(0, 0), QTimeZone::utc()));
    const DateInterval todayOnly{.start = today, .end = today + kDay};

    CaptureSearchFilters lastWeek(kStart);
    lastWeek.datePreset = CaptureDatePreset::last7Days;
    CaptureSearchFilters endedYesterday(kStart);
    endedYesterday.datePreset = CaptureDatePreset::custom;
    // From five days to one day before kStart, so the range shares no moment with today.
    endedYesterday.from = kStart + -5 * kDay;
    endedYesterday.to = kStart + -kDay;
    CaptureSearchFilters videos(kStart);
    videos.mediaKind = MediaKind::video;
    videos.tags = {QStringLiteral("receipt")};

    struct Case {
        const char* name;
        QString section;
        QString category;
        CaptureSearchFilters filters;
        std::function<void(const LibrarySearchRequest&)> check;
    };
    const Case cases[] = {
        {"today within the last week asks for today", QStringLiteral("Today"), QStringLiteral("All"),
         lastWeek, [&](const LibrarySearchRequest& r) { EXPECT_EQ(r.dateInterval, todayOnly); }},
        {"today without a date filter asks for today", QStringLiteral("Today"), QStringLiteral("All"),
         CaptureSearchFilters(kStart),
         [&](const LibrarySearchRequest& r) { EXPECT_EQ(r.dateInterval, todayOnly); }},
        {"today with a range that ended before asks for nothing", QStringLiteral("Today"),
         QStringLiteral("All"), endedYesterday,
         [&](const LibrarySearchRequest& r) {
             // The interval must exist before its ends are read. Today and the range do not
             // overlap, which is sent as an interval of no length; leaving it out would mean no
             // limit on the date at all.
             ASSERT_TRUE(r.dateInterval);
             EXPECT_EQ(r.dateInterval->start, r.dateInterval->end);
         }},
        {"screenshots ask for images whatever the filter", QStringLiteral("Screenshots"),
         QStringLiteral("All"), videos,
         [&](const LibrarySearchRequest& r) {
             // The section overrides the filter's media kind, video, but the filter's tags are
             // still sent.
             EXPECT_EQ(r.mediaKind, MediaKind::image);
             EXPECT_EQ(r.tags, QStringList{QStringLiteral("receipt")});
         }},
        {"recordings ask for videos", QStringLiteral("Recordings"), QStringLiteral("All"),
         CaptureSearchFilters(kStart),
         [&](const LibrarySearchRequest& r) { EXPECT_EQ(r.mediaKind, MediaKind::video); }},
        {"favourites and trash", QStringLiteral("Favorites"), QStringLiteral("All"),
         CaptureSearchFilters(kStart),
         [&](const LibrarySearchRequest& r) {
             EXPECT_TRUE(r.favoritesOnly);
             EXPECT_FALSE(r.trashOnly);
         }},
        {"trash", QStringLiteral("Trash"), QStringLiteral("All"), CaptureSearchFilters(kStart),
         [&](const LibrarySearchRequest& r) {
             EXPECT_TRUE(r.trashOnly);
             EXPECT_FALSE(r.favoritesOnly);
             EXPECT_EQ(r.dateInterval, std::nullopt);
         }},
        {"a category section sends its name", QStringLiteral("Receipts"), QStringLiteral("All"),
         CaptureSearchFilters(kStart),
         [&](const LibrarySearchRequest& r) { EXPECT_EQ(r.category, "Receipts"); }},
        {"a built-in section sends no category", QStringLiteral("All captures"), QStringLiteral("All"),
         CaptureSearchFilters(kStart),
         [&](const LibrarySearchRequest& r) { EXPECT_EQ(r.category, std::nullopt); }},
        {"a chosen category wins", QStringLiteral("Receipts"), QStringLiteral("Work"),
         CaptureSearchFilters(kStart), [&](const LibrarySearchRequest& r) { EXPECT_EQ(r.category, "Work"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One model serves all cases, so each sets the section, the category and the filters anew
        // and nothing carries over from the case before.
        model->query().setSection(c.section);
        model->query().setCategory(c.category);
        model->query().setFilters(c.filters);
        model->query().setQuery(QStringLiteral("tax"));
        const LibrarySearchRequest request = model->query().makeSearchRequest(400);
        EXPECT_EQ(request.query, "tax");
        // One more than the page of 200: a 201st hit tells that there is a further page without
        // having to count them all.
        EXPECT_EQ(request.limit, 201);
        EXPECT_EQ(request.offset, 400);
        c.check(request);
    }
}

TEST_F(LibraryModelSearchTest, RebuildingTheIndexSearchesAgain)
{
    const StoredImage invoice = addCapture(kStart, QStringLiteral("invoice"));
    open();
    model->query().setQuery(QStringLiteral("invoice"));
    answerFirstPage(1);
    ASSERT_EQ(resultIDs(), QSet<QString>{invoice.id});

    model->rebuildSearchIndex();
    // The rebuild counts as running as soon as the call returns, and for as long as it runs a
    // request to quit is answered with the reason to wait.
    EXPECT_TRUE(model->search().rebuildingSearch());
    EXPECT_EQ(activity.requestQuit(), "Wait for the search index to finish rebuilding.");
    // A second request while one runs is ignored.
    model->rebuildSearchIndex();
    ASSERT_TRUE(waitUntil([&] { return !model->search().rebuildingSearch(); }));
    EXPECT_EQ(model->feedback().status(), "Search index rebuilt");
    // A finished rebuild drops the old results and starts the same query again, which waits out a
    // delay of its own, the second in this test.
    EXPECT_TRUE(model->search().searchResults().isEmpty());
    EXPECT_TRUE(model->search().searching());
    answerFirstPage(2);
    EXPECT_EQ(resultIDs(), QSet<QString>{invoice.id});
    // The rebuild no longer counts as a running operation, so it stops holding up quitting.
    EXPECT_TRUE(activity.operations().isEmpty());

    execute(QStringLiteral("ALTER TABLE screenshot_fts RENAME TO screenshot_fts_gone"));
    model->rebuildSearchIndex();
    ASSERT_TRUE(waitUntil([&] { return !model->search().rebuildingSearch(); }));
    ASSERT_TRUE(model->feedback().error());
    EXPECT_TRUE(model->feedback().error()->startsWith(QStringLiteral("Could not rebuild search: ")));
    // The status is still that of the first rebuild, as a failure is reported through error()
    // alone.
    EXPECT_EQ(model->feedback().status(), "Search index rebuilt");
    // A failed rebuild starts no new search and leaves the results on show as they were.
    EXPECT_FALSE(model->search().searching());
    EXPECT_EQ(resultIDs(), QSet<QString>{invoice.id});

    // While quitting nothing starts.
    ASSERT_EQ(activity.requestQuit(), std::nullopt);
    model->rebuildSearchIndex();
    EXPECT_FALSE(model->search().rebuildingSearch());
}
