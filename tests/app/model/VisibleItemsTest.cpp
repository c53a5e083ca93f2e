/*
 * Runs the visible list, the search matches, the selection trim, the filter reset and the day
 * arithmetic on small libraries held in memory. Most list tests fill a Library, change its query,
 * state, sort or search results, and compare the string from visible() with the letters expected.
 * That string keeps the order of the rows, so one comparison checks both membership and sorting.
 * Times are fixed relative to kToday and passed in explicitly, so results do not depend on the
 * machine's clock or zone.
 */
#include "app/model/VisibleItems.h"

#include "app/model/SampleLibraryItems.h"
#include "support/QtPrinting.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace tessary;
using sample::at;
using sample::capture;
using sample::kToday;
using sample::kZone;
using sample::uid;

namespace {

// Works because uid() begins an id with the item's letter. The rows are not sorted here, so a
// wrong order shows up as a different string.
QString letters(const LibraryRows& items)
{
    QString text;
    for (const LibraryItem& item : items)
        text.append(item.id.front());
    return text;
}

// A set has no defined order, so the letters are sorted before they can be compared with a
// literal.
QString letters(const QSet<QString>& ids)
{
    QString text;
    for (const QString& id : ids)
        text.append(id.front());
    std::sort(text.begin(), text.end());
    return text;
}

// Ten in the morning, two hours before the noon that at() uses by default: an item made with
// at(kToday) is later than now but still belongs to today.
const Timestamp kNow = at(kToday, QTime(10, 0));

// Unlike capture(), this sets a fixture style and leaves the revision unset. The search tests rely
// on both: samples are matched by their own title and text, and a store hit does not count for an
// item without a revision.
LibraryItem sampleItem(char letter, Timestamp createdAt, const QString& title, const QString& text)
{
    LibraryItem item{.id = uid(letter), .title = title};
    item.createdAt = createdAt;
    item.fixtureStyle = 0;
    item.category = QStringLiteral("Samples");
    item.text = text;
    return item;
}

// A library and the state the visible list is computed from.
struct Library {
    QList<LibraryItem> items;
    LibraryItemPlaces places;
    QString query;
    VisibleFilterState state;
    LibrarySearchSort sort = LibrarySearchSort::newest;
    QList<LibrarySearchResult> searchResults;

    explicit Library(QList<LibraryItem> list)
        : items(std::move(list))
    {
        // Tests may list their items in any order. The sort has to come before the places are
        // built, since those are made from the list as it then stands; it also lets a test address
        // an item by its position in library order.
        std::sort(items.begin(), items.end(), &LibraryItem::libraryOrder);
        places = LibraryItemPlaces(items);
    }

    // Reads the fields afresh on each call, so a test can change them between calls. The places
    // are not rebuilt here, so changes made to items afterwards should leave ids and order as they
    // were; the tests below edit just tags.
    QString visible(Timestamp now = kNow, const QTimeZone& zone = kZone) const
    {
        return letters(computeVisibleItems(VisibleItemsInputs{.items = items,
                                                              .places = places,
                                                              .query = query,
                                                              .state = state,
                                                              .sort = sort,
                                                              .searchResults = searchResults,
                                                              .now = now,
                                                              .timeZone = zone}));
    }
};

// The default revision is the lower-case letter, 'C' + 32 = 'c', the same one capture() gives.
// Passing another letter makes a hit for a revision the item no longer has.
LibrarySearchResult hit(char letter, std::optional<char> revision = std::nullopt)
{
    return LibrarySearchResult(uid(letter), uid(revision.value_or(char(letter + 32))), {}, {});
}

// D and E sit on the two midnights that bound today, C is in the Trash, B is the one video and
// favourite, and S is the one sample. A's source has an identifier and B's just a name, which
// covers both ways of recognising an application.
Library sectionLibrary()
{
    return Library({
        capture('A', at(kToday, QTime(9, 0)),
                [](LibraryItem& i) {
                    i.captureSource =
                        CaptureSource(CaptureSource::Kind::window,
                                      {{QStringLiteral("Konsole"), QStringLiteral("org.kde.konsole")}});
                }),
        capture('B', at(kToday.addDays(-1)),
                [](LibraryItem& i) {
                    i.mediaKind = MediaKind::video;
                    i.favorite = true;
                    i.category = QStringLiteral("Home");
                    i.captureSource =
                        CaptureSource(CaptureSource::Kind::region, {{QStringLiteral("Notes"), std::nullopt}});
                }),
        capture('C', at(kToday), [](LibraryItem& i) { i.trashedAt = at(kToday); }),
        capture('D', at(kToday, QTime(0, 0))),
        capture('E', at(kToday.addDays(1), QTime(0, 0)),
                [](LibraryItem& i) { i.category = QStringLiteral("Home"); }),
        capture('F', at(kToday.addDays(-3)), [](LibraryItem& i) { i.category = QStringLiteral("Home"); }),
        sampleItem('S', at(kToday.addDays(-2)), QStringLiteral("Welcome"), QStringLiteral("Café receipt")),
    });
}

} // namespace

TEST(VisibleItems, SectionsCategoriesAndSourcesNarrowTheLibrary)
{
    struct Case {
        QString section;
        QString category;
        std::optional<QString> source;
        QString expected;
    };
    // Section, category and source must all agree. C is in the category Work, so Trash with Home
    // is empty; a section named after a category narrows as the category does, so Work with Home
    // is empty too. Today takes D at 00:00 but not E at the next 00:00, as the day excludes its
    // end.
    const Case cases[] = {
        // Library order: E (tomorrow 00:00), A, D (today 00:00), B, S, F.
        {"All captures", "All", std::nullopt, "EADBSF"},
        {"All screenshots", "All", std::nullopt, "EADBSF"},
        {"Screenshots", "All", std::nullopt, "EADSF"},
        {"Recordings", "All", std::nullopt, "B"},
        {"Favorites", "All", std::nullopt, "B"},
        {"Today", "All", std::nullopt, "AD"},
        {"Trash", "All", std::nullopt, "C"},
        {"Trash", "Home", std::nullopt, ""},
        {"Work", "All", std::nullopt, "AD"},
        {"Work", "Work", std::nullopt, "AD"},
        {"Work", "Home", std::nullopt, ""},
        {"Samples", "All", std::nullopt, "S"},
        {"All captures", "Home", std::nullopt, "EBF"},
        {"Screenshots", "Home", std::nullopt, "EF"},
        {"All captures", "All", QStringLiteral("org.kde.konsole"), "A"},
        // Without a bundle identifier an application is known by its name.
        {"All captures", "All", QStringLiteral("Notes"), "B"},
        {"All captures", "All", QStringLiteral("Konsole"), ""},
        {"Favorites", "All", QStringLiteral("org.kde.konsole"), ""},
    };
    Library library = sectionLibrary();
    for (const Case& c : cases) {
        SCOPED_TRACE((c.section + QLatin1Char('/') + c.category + QLatin1Char('/') + c.source.value_or("-"))
                         .toStdString());
        // One library serves every case, so all three fields are assigned each time and nothing
        // carries over from the case before.
        library.state.section = c.section;
        library.state.category = c.category;
        library.state.sourceApplicationID = c.source;
        EXPECT_EQ(library.visible(), c.expected);
    }
}

TEST(VisibleItems, TodayIsEmptyWhenTheZoneGivesNoDay)
{
    Library library = sectionLibrary();
    library.state.section = QStringLiteral("Today");
    // A default QTimeZone is invalid and no day can be worked out in it. The section then shows
    // nothing, rather than falling back to the whole library.
    EXPECT_EQ(library.visible(kNow, QTimeZone()), "");
}

TEST(VisibleItems, DateFiltersCoverWholeDays)
{
    // The items lie on either side of each range's edge. A is the first moment after today; D
    // begins the seventh day counting today, 15 - 6 = 9 May, and E is one second earlier. F begins
    // the thirtieth day, 16 April, and G falls in the last hour of the day before.
    Library library({
        capture('A', at(kToday.addDays(1), QTime(0, 0))),
        capture('B', at(kToday, QTime(23, 59, 59))),
        capture('C', at(kToday, QTime(0, 0))),
        capture('D', at(kToday.addDays(-6), QTime(0, 0))),
        capture('E', at(kToday.addDays(-7), QTime(23, 59, 59))),
        capture('F', at(kToday.addDays(-29), QTime(0, 0))),
        capture('G', at(kToday.addDays(-30), QTime(23, 0))),
        capture('H', at(kToday.addDays(-40), QTime(12, 0))),
    });
    struct Case {
        const char* name;
        CaptureDatePreset preset;
        Timestamp from;
        Timestamp to;
        QString expected;
    };
    // The presets ignore from and to: both are now, yet older items are found. Custom ranges widen
    // to whole days and accept their ends in either order: to is 8 May 01:00, but E at 23:59:59
    // that day is included. The one-day case runs from 06:00 to 18:00 once ordered, and still
    // finds B at 23:59:59 and C at 00:00.
    const Case cases[] = {
        {"any time", CaptureDatePreset::anyTime, kNow, kNow, "ABCDEFGH"},
        {"today", CaptureDatePreset::today, kNow, kNow, "BC"},
        {"last 7 days", CaptureDatePreset::last7Days, kNow, kNow, "BCD"},
        {"last 30 days", CaptureDatePreset::last30Days, kNow, kNow, "BCDEF"},
        {"custom forwards", CaptureDatePreset::custom, at(kToday.addDays(-30), QTime(22, 0)),
         at(kToday.addDays(-7), QTime(1, 0)), "EFG"},
        {"custom backwards", CaptureDatePreset::custom, at(kToday.addDays(-7), QTime(1, 0)),
         at(kToday.addDays(-30), QTime(22, 0)), "EFG"},
        {"custom one day", CaptureDatePreset::custom, at(kToday, QTime(18, 0)), at(kToday, QTime(6, 0)),
         "BC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        library.state.filters.datePreset = c.preset;
        library.state.filters.from = c.from;
        library.state.filters.to = c.to;
        EXPECT_EQ(library.visible(), c.expected);
    }
}

TEST(VisibleItems, FilterBarKindFavouritesAndTags)
{
    Library library({
        capture('A', at(kToday),
                [](LibraryItem& i) {
                    i.tags = {QStringLiteral("Café"), QStringLiteral("receipts")};
                    i.favorite = true;
                }),
        capture('B', at(kToday.addDays(-1)),
                [](LibraryItem& i) {
                    i.mediaKind = MediaKind::video;
                    i.tags = {QStringLiteral("cafe")};
                }),
        capture('C', at(kToday.addDays(-2))),
    });
    // The filters stay set from one expectation to the next, so the later ones test combinations.
    library.state.filters.mediaKind = MediaKind::image;
    EXPECT_EQ(library.visible(), "AC");
    library.state.filters.mediaKind = MediaKind::video;
    EXPECT_EQ(library.visible(), "B");
    // Left at video, this would hide A from the tag check that follows.
    library.state.filters.mediaKind.reset();
    // Tags are compared with surrounding blanks, case and accents folded away, so this one matches
    // both "Café" and "cafe".
    library.state.filters.tags = {QStringLiteral(" CAFE ")};
    EXPECT_EQ(library.visible(), "AB");
    library.state.filters.favoritesOnly = true;
    // The tag is still set: B carries it but is no favourite, so A alone meets both conditions.
    EXPECT_EQ(library.visible(), "A");
}

TEST(VisibleItems, SortOrdersOutsideSearch)
{
    const Timestamp same = at(kToday.addDays(-1));
    // D and B share a date: ascending id text in both directions.
    Library library({capture('A', at(kToday)), capture('D', same), capture('B', same),
                     capture('C', at(kToday.addDays(-2)))});
    struct Case {
        LibrarySearchSort sort;
        QString query;
        QString expected;
    };
    // Oldest is not newest read backwards, which would give CDBA: the tie keeps B before D.
    // Relevance has nothing to rank without a search and gives the newest order.
    const Case cases[] = {
        {LibrarySearchSort::newest, "", "ABDC"},
        {LibrarySearchSort::oldest, "", "CBDA"},
        {LibrarySearchSort::relevance, "", "ABDC"},
        // Blanks and line breaks are no search: every item is a candidate.
        {LibrarySearchSort::relevance, " \n\t ", "ABDC"},
        {LibrarySearchSort::oldest, "\n", "CBDA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sort.rawValue().toStdString() + "/" + c.query.toStdString());
        library.sort = c.sort;
        library.query = c.query;
        EXPECT_EQ(library.visible(), c.expected);
    }
}

TEST(VisibleItems, SearchModeTakesTheStoreHitsThenMatchingSamples)
{
    Library library({
        capture('A', at(kToday)),
        capture('B', at(kToday.addDays(-1))),
        capture('C', at(kToday.addDays(-2))),
        capture('D', at(kToday.addDays(-3))),
        sampleItem('S', at(kToday.addDays(-5)), QStringLiteral("Receipt"), QStringLiteral("")),
        sampleItem('T', at(kToday.addDays(-4)), QStringLiteral("Welcome"), QStringLiteral("A café RECEIPT")),
        sampleItem('U', at(kToday.addDays(-6)), QStringLiteral("Notes"), QStringLiteral("nothing here")),
    });
    // The list is sorted, so position 0 is A. Its tag equals the query, but A is missing from the
    // results below until the store returns it as a hit: matching outside the samples is left to
    // the store.
    library.items[0].tags = {QStringLiteral("receipt")};
    library.query = QStringLiteral("receipt");
    // C was edited after the search ran; Z is not in the library any more.
    library.searchResults = {hit('C', 'x'), hit('B'), hit('Z'), hit('D')};

    struct Case {
        LibrarySearchSort sort;
        QString expected;
    };
    // C's hit is for revision x while the item has c, and Z has no item, so B and D remain.
    // Relevance puts them first and then the samples T and S in library order. By date, hits and
    // samples are sorted as one list: oldest runs S, T, D, B, from five days ago to yesterday.
    const Case cases[] = {
        {LibrarySearchSort::relevance, "BDTS"},
        {LibrarySearchSort::newest, "BDTS"},
        {LibrarySearchSort::oldest, "STDB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sort.rawValue().toStdString());
        library.sort = c.sort;
        EXPECT_EQ(library.visible(), c.expected);
    }

    // Out of date order on purpose: by date these would be A, B, D, so the result shows that
    // relevance keeps the store's ranking.
    library.searchResults = {hit('D'), hit('A'), hit('B')};
    library.sort = LibrarySearchSort::relevance;
    EXPECT_EQ(library.visible(), "DABTS");
    // Samples match on title and text only, ignoring case and diacritics.
    library.query = QStringLiteral("CAFE");
    // The hits are taken as given and not matched against the new text, so D, A and B stay. Of the
    // samples, T has "café" in its text and S drops out.
    EXPECT_EQ(library.visible(), "DABT");
    // A query that parses to no terms finds no sample.
    library.query = QStringLiteral("\"\"");
    // Two quotation marks are not blank, so search mode stays on: the hits remain, and the library
    // is not listed in full as it is for a blank query.
    EXPECT_EQ(library.visible(), "DAB");
    // Section and filters still apply to hits and samples.
    library.query = QStringLiteral("receipt");
    library.state.section = QStringLiteral("Samples");
    // The three hits are in the category Work and fall to the section, though the store still
    // returns them.
    EXPECT_EQ(library.visible(), "TS");
}

TEST(VisibleItems, SearchMatchIsTheHitOfTheCurrentRevision)
{
    const LibraryItem a = capture('A', kNow);
    LibraryItem edited = capture('B', kNow);
    const LibraryItem noRevision = sampleItem('S', kNow, QStringLiteral("s"), QStringLiteral("t"));
    const auto first = LibrarySearchResult(uid('A'), uid('a'), {}, QStringLiteral("first"));
    const auto second = LibrarySearchResult(uid('A'), uid('a'), {}, QStringLiteral("second"));
    // A appears twice and the first result is kept, so four results give three entries. The map
    // goes by id alone; the revision is compared later, in searchMatch.
    const auto matches = searchMatchesByID({first, hit('B'), second, hit('S')});

    EXPECT_EQ(matches.size(), 3);
    EXPECT_EQ(searchMatch(matches, a), first);
    EXPECT_EQ(searchMatch(matches, edited), hit('B'));
    // The entry for B is still in the map, but it was found for revision b, so after an edit it no
    // longer describes the item.
    edited.revisionID = uid('y');
    EXPECT_EQ(searchMatch(matches, edited), std::nullopt);
    // S does have an entry, unlike C below; it is refused because the item has no revision to
    // compare.
    EXPECT_EQ(searchMatch(matches, noRevision), std::nullopt);
    EXPECT_EQ(searchMatch(matches, capture('C', kNow)), std::nullopt);
}

TEST(VisibleItems, SelectionIsTrimmedToWhatStaysVisible)
{
    struct Case {
        const char* name;
        QString visible;
        std::optional<char> selectedID;
        QString selectedIDs;
        bool changed;
        std::optional<char> newSelectedID;
        QString newSelectedIDs;
    };
    // Hidden members leave the selection, and a hidden focus moves to the first remaining member
    // in visible order: with DCB visible and ABC selected, C comes before B. An absent focus stays
    // absent even when members remain. Dropping a member counts as a change although the focus is
    // kept.
    const Case cases[] = {
        {"all visible", "ABC", 'A', "AB", false, 'A', "AB"},
        {"focus hidden, other kept", "CB", 'A', "AB", true, 'B', "B"},
        {"focus moves to the first kept in visible order", "DCB", 'A', "ABC", true, 'C', "BC"},
        {"none left", "CD", 'A', "AB", true, std::nullopt, ""},
        {"focus kept, another dropped", "AC", 'A', "AB", true, 'A', "A"},
        {"no focus, hidden members", "BC", std::nullopt, "AB", true, std::nullopt, "B"},
        {"nothing selected", "ABC", std::nullopt, "", false, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<LibraryItem> visible;
        // All rows share one date, so their order is that of the letters in the case and not a
        // result of sorting.
        for (QChar letter : c.visible)
            visible.append(capture(letter.toLatin1(), kNow));
        QSet<QString> selected;
        for (QChar letter : c.selectedIDs)
            selected.insert(uid(letter.toLatin1()));
        const auto toId = [](std::optional<char> letter) {
            return letter ? std::optional<QString>(uid(*letter)) : std::nullopt;
        };
        const SelectionTrim trim = trimSelection(LibraryRows(visible), toId(c.selectedID), selected);
        EXPECT_EQ(trim.changed, c.changed);
        // Reported apart from changed: when the focus is kept and another member dropped, changed
        // is true and this is false.
        EXPECT_EQ(trim.focusChanged, toId(c.selectedID) != toId(c.newSelectedID));
        EXPECT_EQ(trim.selectedID, toId(c.newSelectedID));
        EXPECT_EQ(letters(trim.selectedIDs), c.newSelectedIDs);
    }
}

TEST(VisibleItems, ResetFiltersClearsTheFilterBarCategoryAndSource)
{
    VisibleFilterState state;
    state.section = QStringLiteral("Recordings");
    state.category = QStringLiteral("Work");
    state.sourceApplicationID = QStringLiteral("org.kde.konsole");
    state.filters.datePreset = CaptureDatePreset::custom;
    state.filters.from = at(kToday.addDays(-3));
    state.filters.mediaKind = MediaKind::video;
    state.filters.tags = {QStringLiteral("x")};
    state.filters.favoritesOnly = true;

    // The section survives the reset, as it is not part of the filter bar. The time passed in
    // becomes both ends of the date range.
    resetFilters(state, kNow);

    EXPECT_EQ(state.section, "Recordings");
    EXPECT_EQ(state.category, "All");
    EXPECT_EQ(state.sourceApplicationID, std::nullopt);
    // Compares with freshly made filters, which also covers the media kind, tags and favourites
    // that are not checked one by one.
    EXPECT_EQ(state.filters, CaptureSearchFilters(kNow));
    EXPECT_EQ(state.filters.datePreset, CaptureDatePreset::anyTime);
    EXPECT_EQ(state.filters.from, kNow);
    EXPECT_EQ(state.filters.to, kNow);
}

TEST(VisibleItems, NextLocalMidnightFollowsTheCalendar)
{
    // The result lies strictly after the given time, so a midnight gives the one a day later and
    // not itself.
    EXPECT_EQ(nextLocalMidnight(kNow, kZone), at(kToday.addDays(1), QTime(0, 0)));
    // At midnight itself the day has just begun.
    EXPECT_EQ(nextLocalMidnight(at(kToday, QTime(0, 0)), kZone), at(kToday.addDays(1), QTime(0, 0)));
    EXPECT_EQ(nextLocalMidnight(at(kToday, QTime(23, 59, 59)), kZone), at(kToday.addDays(1), QTime(0, 0)));
    // An invalid zone has no midnight to offer, so the answer is empty and callers must handle
    // that.
    EXPECT_EQ(nextLocalMidnight(kNow, QTimeZone()), std::nullopt);

    const QTimeZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.isValid());
    // The spring change makes 31 March 2024 a 23-hour day.
    const Timestamp morning = at(QDate(2024, 3, 31), QTime(1, 30), berlin);
    const Timestamp midnight = at(QDate(2024, 4, 1), QTime(0, 0), berlin);
    // At 01:30 the clocks have not yet gone forward. Counting 24 hours from the start of this day
    // would end at 01:00 on 1 April, so the next midnight has to come from the calendar.
    EXPECT_EQ(nextLocalMidnight(morning, berlin), midnight);
    const std::optional<DateInterval> day = dayInterval(morning, berlin);
    ASSERT_TRUE(day);
    // Unix seconds measure elapsed time, so the skipped hour is missing from the difference:
    // 82,800 seconds instead of 86,400.
    EXPECT_EQ(day->end.unixSeconds - day->start.unixSeconds, 23 * 3600);
}
