/*
 * Checks the functions that edit a library filter selection and describe it: counting active
 * filters, adding and removing tags, applying date presets, setting custom ranges and building
 * chips. Most tests run a table of cases, each on freshly built filters, and compare the fields
 * left behind. Dates go in through at() as wall-clock hours of a named zone, and the preset checks
 * read them back through local(), so no result depends on the zone of the machine.
 */
#include "app/library/FiltersEditing.h"
#include "support/TestValues.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace tessary {
namespace {

using test::kEnglish;

Timestamp at(int year, int month, int day, int hour, const QTimeZone& zone)
{
    return Timestamp::fromDateTime(QDateTime(QDate(year, month, day), QTime(hour, 0), zone));
}

// The reverse of at(): it shows a stored moment as the calendar date and time of the zone, so a
// failed comparison prints days that can be read against the expected ones.
QDateTime local(Timestamp moment, const QTimeZone& zone)
{
    return moment.toDateTime().toTimeZone(zone);
}

TEST(FiltersEditing, CountsEachActiveFilterAndEachTag)
{
    const Timestamp now = Timestamp::fromUnixSeconds(1'741'500'000);
    // Applies a change to a new selection and returns it, so each row differs from the defaults
    // only by what its own lambda sets.
    const auto with = [&](auto change) {
        FilterSelection selection{.filters = CaptureSearchFilters(now)};
        change(selection);
        return selection;
    };
    struct Case {
        const char* name;
        FilterSelection selection;
        int count;
    };
    const Case cases[] = {
        {"nothing", with([](FilterSelection&) {}), 0},
        {"a custom range", with([](FilterSelection& s) { s.filters.datePreset = CaptureDatePreset::custom; }),
         1},
        {"a capture type", with([](FilterSelection& s) { s.filters.mediaKind = MediaKind::image; }), 1},
        {"a category", with([](FilterSelection& s) { s.category = QStringLiteral("Code"); }), 1},
        {"a source app", with([](FilterSelection& s) { s.sourceApplicationID = QStringLiteral("org.x"); }),
         1},
        {"three tags and favourites", with([](FilterSelection& s) {
             // Tags count one by one, not as a single filter: three tags and favourites make 4.
             s.filters.tags = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
             s.filters.favoritesOnly = true;
         }),
         4},
        {"everything", with([](FilterSelection& s) {
             // One each for the date, type, category, source application and favourites, plus one
             // for each of two tags, makes 7.
             s.filters.datePreset = CaptureDatePreset::today;
             s.filters.mediaKind = MediaKind::video;
             s.category = QStringLiteral("Other");
             s.sourceApplicationID = QString();
             s.filters.tags = {QStringLiteral("a"), QStringLiteral("b")};
             s.filters.favoritesOnly = true;
         }),
         7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(activeFilterCount(c.selection), c.count) << c.name;
}

TEST(FiltersEditing, AddsEachNewTagOnceAsTypedAndSkipsEmptyParts)
{
    CaptureSearchFilters filters;
    filters.tags = {QStringLiteral("cafe")};
    // Of the four parts only "Work" is added. "work" repeats it in another case, the third part is
    // empty, and "Café" matches the stored "cafe" because case and accents are ignored. One
    // addition is enough for the answer to be true.
    EXPECT_TRUE(addFilterTags(filters, QStringLiteral("Work, work ,, Café")));
    EXPECT_EQ(filters.tags, (QStringList{QStringLiteral("cafe"), QStringLiteral("Work")}));

    // Blank parts and a known tag leave the list alone, and the false result tells the caller that
    // nothing changed.
    EXPECT_FALSE(addFilterTags(filters, QStringLiteral(" , WORK,\n")));
    EXPECT_EQ(filters.tags.size(), 2);

    // Spaces and tabs around a part are trimmed, and new tags go to the end in the order typed.
    EXPECT_TRUE(addFilterTags(filters, QStringLiteral("  alpha\t, beta")));
    EXPECT_EQ(filters.tags.mid(2), (QStringList{QStringLiteral("alpha"), QStringLiteral("beta")}));

    // Removal is exact: another spelling of a tag stays.
    EXPECT_FALSE(removeFilterTag(filters, QStringLiteral("Cafe")));
    // Appending directly bypasses the duplicate check of addFilterTags and puts a second "beta" in
    // the list; one removal must then take out both.
    filters.tags.append(QStringLiteral("beta"));
    EXPECT_TRUE(removeFilterTag(filters, QStringLiteral("beta")));
    EXPECT_EQ(filters.tags,
              (QStringList{QStringLiteral("cafe"), QStringLiteral("Work"), QStringLiteral("alpha")}));
}

TEST(FiltersEditing, PresetsSetTheFirstAndLastDayTheyCover)
{
    const QTimeZone utc = QTimeZone::utc();
    const Timestamp morning = at(2025, 3, 9, 10, utc);
    struct Case {
        CaptureDatePreset preset;
        QDate from;
    };
    // Both ends count as covered days: 3 to 9 March is seven days, and 8 to 28 February (21 days)
    // plus 1 to 9 March (9 days) is thirty.
    const Case cases[] = {
        {CaptureDatePreset::today, QDate(2025, 3, 9)},
        {CaptureDatePreset::last7Days, QDate(2025, 3, 3)},
        {CaptureDatePreset::last30Days, QDate(2025, 2, 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset.rawValue().toStdString());
        CaptureSearchFilters filters(morning);
        selectDatePreset(filters, c.preset, morning, utc);
        EXPECT_EQ(filters.datePreset, c.preset);
        EXPECT_EQ(local(filters.from, utc), QDateTime(c.from, QTime(0, 0), utc));
        // The end is stored as the start of the last day covered, not as its last moment or the
        // current time.
        EXPECT_EQ(local(filters.to, utc), QDateTime(QDate(2025, 3, 9), QTime(0, 0), utc));
    }

    // Any time keeps the range that an earlier preset left.
    CaptureSearchFilters filters(morning);
    selectDatePreset(filters, CaptureDatePreset::last7Days, morning, utc);
    const CaptureSearchFilters before = filters;
    // Passing a moment 40 days later makes an unwanted recalculation visible, since it would shift
    // both ends.
    selectDatePreset(filters, CaptureDatePreset::anyTime, morning + 86400 * 40, utc);
    EXPECT_EQ(filters.datePreset, CaptureDatePreset::anyTime);
    EXPECT_EQ(filters.from, before.from);
    EXPECT_EQ(filters.to, before.to);

    // Days are calendar days: the week that holds a clock change still ends at the start of today.
    const QTimeZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.isValid());
    // Berlin moved its clocks forward on 30 March 2025, so that day had 23 hours. Going back six
    // times 24 hours from midnight on 1 April would land at 23:00 on 25 March instead of midnight
    // on the 26th.
    const Timestamp afterChange = at(2025, 4, 1, 9, berlin);
    selectDatePreset(filters, CaptureDatePreset::last7Days, afterChange, berlin);
    EXPECT_EQ(local(filters.from, berlin), QDateTime(QDate(2025, 3, 26), QTime(0, 0), berlin));
    EXPECT_EQ(local(filters.to, berlin), QDateTime(QDate(2025, 4, 1), QTime(0, 0), berlin));
}

TEST(FiltersEditing, EitherEndOfACustomRangePullsTheOtherAlong)
{
    const QTimeZone utc = QTimeZone::utc();
    const Timestamp march3 = at(2025, 3, 3, 0, utc);
    const Timestamp march9 = at(2025, 3, 9, 0, utc);
    const Timestamp march12 = at(2025, 3, 12, 0, utc);
    const Timestamp march1 = at(2025, 3, 1, 0, utc);
    struct Case {
        const char* name;
        bool editFrom;
        Timestamp date;
        Timestamp from;
        Timestamp to;
    };
    // The stored range is 3 to 9 March. Setting From to the 12th passes To, so both become the
    // 12th; setting To to the 1st passes From, so both become the 1st. An edit inside the range
    // leaves the other end alone.
    const Case cases[] = {
        {"From inside the range", true, at(2025, 3, 5, 0, utc), at(2025, 3, 5, 0, utc), march9},
        {"From after To moves To", true, march12, march12, march12},
        {"To inside the range", false, at(2025, 3, 5, 0, utc), march3, at(2025, 3, 5, 0, utc)},
        {"To before From moves From", false, march1, march1, march1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureSearchFilters filters(march3);
        // Starting from a preset shows that editing either end switches the selection to a custom
        // range.
        filters.datePreset = CaptureDatePreset::last7Days;
        filters.to = march9;
        c.editFrom ? setCustomFrom(filters, c.date) : setCustomTo(filters, c.date);
        EXPECT_EQ(filters.datePreset, CaptureDatePreset::custom);
        EXPECT_EQ(filters.from, c.from);
        EXPECT_EQ(filters.to, c.to);
    }
}

TEST(FiltersEditing, ChipsFollowTheRowOrderWithTheirLabels)
{
    const QTimeZone utc = QTimeZone::utc();
    FilterSelection selection{.filters = CaptureSearchFilters(at(2025, 3, 4, 15, utc))};
    selection.filters.datePreset = CaptureDatePreset::custom;
    selection.filters.to = at(2025, 3, 9, 8, utc);
    selection.filters.mediaKind = MediaKind::image;
    // Deliberately not in alphabetical order: the chips must keep the order in which the tags are
    // stored.
    selection.filters.tags = {QStringLiteral("b"), QStringLiteral("a")};
    selection.filters.favoritesOnly = true;
    selection.category = QStringLiteral("Web page");
    selection.sourceApplicationID = QStringLiteral("org.gnome.Terminal");
    // The wanted application is second, so its name has to be found by identifier and not by
    // position.
    const QList<SourceApplication> applications = {
        {.name = QStringLiteral("Files"), .bundleIdentifier = QStringLiteral("org.gnome.Nautilus")},
        {.name = QStringLiteral("Terminal"), .bundleIdentifier = QStringLiteral("org.gnome.Terminal")},
    };
    using Kind = FilterChip::Kind;
    // The last field holds the bare tag without the "#" of its label, and is empty for the other
    // kinds. The hours of the range, 15:00 and 8:00, do not appear in the date label.
    const QList<FilterChip> expected = {
        {Kind::date, QStringLiteral("Mar 4, 2025 \u2013 Mar 9, 2025"), {}},
        {Kind::captureType, QStringLiteral("Screenshots"), {}},
        {Kind::sourceApplication, QStringLiteral("Terminal"), {}},
        {Kind::category, QStringLiteral("Web page"), {}},
        {Kind::tag, QStringLiteral("#b"), QStringLiteral("b")},
        {Kind::tag, QStringLiteral("#a"), QStringLiteral("a")},
        {Kind::favorites, QStringLiteral("Favorites"), {}},
    };
    EXPECT_EQ(filterChips(selection, applications, utc, kEnglish), expected);

    // A range is shown as stored, From first; an application no longer listed by its identifier.
    std::swap(selection.filters.from, selection.filters.to);
    selection.filters.mediaKind = MediaKind::video;
    // With no applications to look in, the source chip falls back to the identifier itself.
    const QList<FilterChip> swapped = filterChips(selection, {}, utc, kEnglish);
    EXPECT_EQ(swapped[0].label, QStringLiteral("Mar 9, 2025 \u2013 Mar 4, 2025"));
    EXPECT_EQ(swapped[1].label, QStringLiteral("Recordings"));
    EXPECT_EQ(swapped[2].label, QStringLiteral("org.gnome.Terminal"));

    // The ends are still swapped here, yet a preset's label is its own name and takes nothing from
    // the stored dates.
    for (CaptureDatePreset preset :
         {CaptureDatePreset::today, CaptureDatePreset::last7Days, CaptureDatePreset::last30Days}) {
        selection.filters.datePreset = preset;
        EXPECT_EQ(dateFilterLabel(selection.filters, utc, kEnglish), preset.rawValue());
    }
}

} // namespace
} // namespace tessary
