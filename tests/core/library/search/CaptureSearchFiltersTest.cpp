/*
 * Checks how search filters turn a date preset into an interval and how they decide whether an
 * item matches. The interval is worked out first, from a given moment and time zone, and is then
 * passed to the match together with the item's date, kind, tags and favourite flag. Moments are
 * written as UTC text, so the expected day boundaries do not depend on the zone of the machine.
 * The tables hold one situation per row and name it in any failure.
 */
#include "core/library/search/CaptureSearchFilters.h"
#include "support/QtPrinting.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>

using namespace tessary;

namespace tessary {
// GoogleTest finds this through argument-dependent lookup when it prints a failed comparison, so
// it belongs in namespace tessary and not in the unnamed one below. Qt::ISODate leaves out
// milliseconds: two intervals that differ by less than a second can print alike.
void PrintTo(const DateInterval& interval, std::ostream* out)
{
    *out << interval.start.toDateTime().toString(Qt::ISODate).toStdString() << " .. "
         << interval.end.toDateTime().toString(Qt::ISODate).toStdString();
}
} // namespace tessary

namespace {

// The text needs its closing Z, since Qt reads a time without a zone as local time. A malformed
// text is reported but does not end the test, because the fatal ASSERT macros cannot be used in a
// function that returns a value.
Timestamp utc(const char* text)
{
    const QDateTime moment = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
    EXPECT_TRUE(moment.isValid()) << text;
    return Timestamp::fromDateTime(moment);
}

CaptureSearchFilters withPreset(CaptureDatePreset preset, Timestamp from = {}, Timestamp to = {})
{
    // Starting from a fixed moment keeps the current clock out of the filters, so two built from
    // the same arguments are equal.
    CaptureSearchFilters filters(Timestamp{0});
    filters.datePreset = preset;
    filters.from = from;
    filters.to = to;
    return filters;
}

TEST(CaptureSearchFilters, DefaultsToAnyTimeWithBothEndsNow)
{
    const CaptureSearchFilters filters(Timestamp{1234.5});
    EXPECT_EQ(filters.datePreset, CaptureDatePreset::anyTime);
    EXPECT_EQ(filters.from, Timestamp{1234.5});
    EXPECT_EQ(filters.to, Timestamp{1234.5});
    EXPECT_FALSE(filters.mediaKind);
    EXPECT_TRUE(filters.tags.isEmpty());
    EXPECT_FALSE(filters.favoritesOnly);
    // No interval at all, rather than a very wide one, stands for a search without date limits.
    EXPECT_FALSE(filters.dateInterval(Timestamp{1234.5}, QTimeZone::utc()));

    // The clock is read on both sides of the construction, so the default moment must lie between
    // the two readings. QDateTime counts whole milliseconds, hence the slack of one millisecond
    // for rounding.
    const double before = Timestamp::fromDateTime(QDateTime::currentDateTimeUtc()).unixSeconds;
    const CaptureSearchFilters current;
    const double after = Timestamp::fromDateTime(QDateTime::currentDateTimeUtc()).unixSeconds;
    // Exact equality holds reliably only if both ends come from one reading of the clock.
    EXPECT_EQ(current.from, current.to);
    EXPECT_GE(current.from.unixSeconds, before - 0.001);
    EXPECT_LE(current.from.unixSeconds, after + 0.001);
}

TEST(CaptureSearchFilters, EqualOnlyWhenEveryFieldIsEqual)
{
    const CaptureSearchFilters base(Timestamp{100});
    EXPECT_EQ(base, CaptureSearchFilters(Timestamp{100}));
    // Each entry changes a single field, so a field left out of the comparison makes exactly its
    // own entry fail. A new field needs an entry of its own here.
    const std::function<void(CaptureSearchFilters&)> changes[] = {
        [](CaptureSearchFilters& f) { f.datePreset = CaptureDatePreset::today; },
        [](CaptureSearchFilters& f) { f.from = Timestamp{100.001}; },
        [](CaptureSearchFilters& f) { f.to = Timestamp{99}; },
        [](CaptureSearchFilters& f) { f.mediaKind = MediaKind::image; },
        [](CaptureSearchFilters& f) { f.tags = {"a"}; },
        [](CaptureSearchFilters& f) { f.favoritesOnly = true; },
    };
    for (const auto& change : changes) {
        CaptureSearchFilters changed = base;
        change(changed);
        EXPECT_NE(changed, base);
    }
    CaptureSearchFilters ab = base;
    ab.tags = {"a", "b"};
    CaptureSearchFilters ba = base;
    ba.tags = {"b", "a"};
    // Tag order counts for equality, although it plays no part in matching, as the case with both
    // tags in the last test shows.
    EXPECT_NE(ab, ba);
}

TEST(CaptureSearchFilters, DateWindowsAreWholeCalendarDaysOfTheGivenZone)
{
    const QTimeZone berlin("Europe/Berlin");
    const QTimeZone newYork("America/New_York");
    const QTimeZone saoPaulo("America/Sao_Paulo");
    // An unknown zone name gives an invalid QTimeZone, for instance when the system's zone data
    // lacks it. Stopping here keeps that from showing up as a series of wrong dates.
    ASSERT_TRUE(berlin.isValid() && newYork.isValid() && saoPaulo.isValid());

    const struct {
        const char* name;
        CaptureSearchFilters filters;
        // Presets count back from the calendar day that holds this moment in the zone, that day
        // included. For 31 March in Berlin the last 7 days begin on 25 March at 00:00, which is
        // 23:00 UTC on the 24th. Custom ranges ignore it, which is why their rows use a moment
        // years away.
        const char* now;
        QTimeZone zone;
        const char* start;
        // The first midnight after the window, itself outside it. Adding fixed 24-hour days would
        // miss it around a clock change: the window from 27 March to 2 April spans 167 hours, not
        // 168. For custom ranges the day of the later end is included in full, and the ends may
        // come in either order.
        const char* end;
    } cases[] = {
        // Clocks go forward: the day has 23 hours.
        {"today, spring change", withPreset(CaptureDatePreset::today), "2024-03-31T13:00:00Z", berlin,
         "2024-03-30T23:00:00Z", "2024-03-31T22:00:00Z"},
        {"last 7 days", withPreset(CaptureDatePreset::last7Days), "2024-03-31T13:00:00Z", berlin,
         "2024-03-24T23:00:00Z", "2024-03-31T22:00:00Z"},
        {"last 30 days", withPreset(CaptureDatePreset::last30Days), "2024-03-31T13:00:00Z", berlin,
         "2024-03-01T23:00:00Z", "2024-03-31T22:00:00Z"},
        {"last 7 days across the change", withPreset(CaptureDatePreset::last7Days), "2024-04-02T08:00:00Z",
         berlin, "2024-03-26T23:00:00Z", "2024-04-02T22:00:00Z"},
        // Clocks go back: the day has 25 hours.
        {"today, autumn change", withPreset(CaptureDatePreset::today), "2024-10-27T12:00:00Z", berlin,
         "2024-10-26T22:00:00Z", "2024-10-27T23:00:00Z"},
        {"custom, ends swapped",
         withPreset(CaptureDatePreset::custom, utc("2024-10-27T11:00:00Z"), utc("2024-10-20T06:00:00Z")),
         "2030-01-01T00:00:00Z", berlin, "2024-10-19T22:00:00Z", "2024-10-27T23:00:00Z"},
        {"custom, one day",
         withPreset(CaptureDatePreset::custom, utc("2024-10-27T12:00:00Z"), utc("2024-10-27T12:00:00Z")),
         "2030-01-01T00:00:00Z", berlin, "2024-10-26T22:00:00Z", "2024-10-27T23:00:00Z"},
        // The day is the zone's, not UTC's: 23:30 on 2 November in New York.
        {"today, evening in New York", withPreset(CaptureDatePreset::today), "2024-11-03T03:30:00Z", newYork,
         "2024-11-02T04:00:00Z", "2024-11-03T04:00:00Z"},
        {"today, autumn change in New York", withPreset(CaptureDatePreset::today), "2024-11-04T02:00:00Z",
         newYork, "2024-11-03T04:00:00Z", "2024-11-04T05:00:00Z"},
        // Midnight itself was skipped: the day starts at 01:00.
        {"today, midnight skipped", withPreset(CaptureDatePreset::today), "2018-11-04T15:00:00Z", saoPaulo,
         "2018-11-04T03:00:00Z", "2018-11-05T02:00:00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The parentheses around the expected interval are needed because the preprocessor would
        // otherwise split the macro's arguments at the comma inside the braces.
        EXPECT_EQ(c.filters.dateInterval(utc(c.now), c.zone), (DateInterval{utc(c.start), utc(c.end)}));
    }
    EXPECT_FALSE(withPreset(CaptureDatePreset::anyTime).dateInterval(utc("2024-03-31T13:00:00Z"), berlin));
}

TEST(CaptureSearchFilters, TodayHoldsItsOwnMidnightButNotTheNext)
{
    const QTimeZone berlin("Europe/Berlin");
    const CaptureSearchFilters filters = withPreset(CaptureDatePreset::today);
    const std::optional<DateInterval> window = filters.dateInterval(utc("2024-03-31T20:00:00Z"), berlin);
    ASSERT_TRUE(window);
    // Kind, tags and favourite flag are given values that the filter accepts, so the window alone
    // decides the result.
    const auto inWindow = [&](Timestamp date) {
        return filters.matches(date, MediaKind::image, {}, false, window);
    };
    // Berlin is still one hour ahead of UTC at the start of this day and two hours ahead at its
    // end, so the boundaries fall at 23:00 and 22:00 UTC. The checks sit on each boundary and one
    // second before it.
    EXPECT_TRUE(inWindow(utc("2024-03-30T23:00:00Z")));
    EXPECT_FALSE(inWindow(utc("2024-03-30T22:59:59Z")));
    EXPECT_TRUE(inWindow(utc("2024-03-31T21:59:59Z")));
    EXPECT_FALSE(inWindow(utc("2024-03-31T22:00:00Z")));
}

TEST(CaptureSearchFilters, MatchesKindFavouriteWindowAndEveryTagByKey)
{
    const DateInterval window{Timestamp{1000}, Timestamp{2000}};
    const struct {
        const char* name;
        // No value means that both images and videos are accepted.
        std::optional<MediaKind> mediaKind;
        bool favoritesOnly;
        QStringList filterTags;
        // Start is included and end is not: with 1000 to 2000, the date 1000 matches, while
        // 999.999 and 2000 do not.
        std::optional<DateInterval> window;
        Timestamp date;
        MediaKind itemKind;
        QStringList itemTags;
        bool favorite;
        bool expected;
    } cases[] = {
        {"no filter", std::nullopt, false, {}, std::nullopt, Timestamp{5}, MediaKind::video, {}, false, true},
        {"kind equal",
         MediaKind::video,
         false,
         {},
         std::nullopt,
         Timestamp{5},
         MediaKind::video,
         {},
         false,
         true},
        {"kind differs",
         MediaKind::image,
         false,
         {},
         std::nullopt,
         Timestamp{5},
         MediaKind::video,
         {},
         false,
         false},
        {"favourite wanted, not one",
         std::nullopt,
         true,
         {},
         std::nullopt,
         Timestamp{5},
         MediaKind::image,
         {},
         false,
         false},
        {"favourite wanted and given",
         std::nullopt,
         true,
         {},
         std::nullopt,
         Timestamp{5},
         MediaKind::image,
         {},
         true,
         true},
        {"window start", std::nullopt, false, {}, window, Timestamp{1000}, MediaKind::image, {}, false, true},
        {"window end", std::nullopt, false, {}, window, Timestamp{2000}, MediaKind::image, {}, false, false},
        {"before window",
         std::nullopt,
         false,
         {},
         window,
         Timestamp{999.999},
         MediaKind::image,
         {},
         false,
         false},
        {"tag by key",
         std::nullopt,
         false,
         {"Café"},
         std::nullopt,
         Timestamp{5},
         MediaKind::image,
         {" cafe \n"},
         false,
         true},
        {"both tags",
         std::nullopt,
         false,
         {"a", "b"},
         std::nullopt,
         Timestamp{5},
         MediaKind::image,
         {"B", "x", "A"},
         false,
         true},
        {"one of two tags",
         std::nullopt,
         false,
         {"a", "b"},
         std::nullopt,
         Timestamp{5},
         MediaKind::image,
         {"a"},
         false,
         false},
        {"item without tags",
         std::nullopt,
         false,
         {"a"},
         std::nullopt,
         Timestamp{5},
         MediaKind::image,
         {},
         false,
         false},
        {"inner spaces count",
         std::nullopt,
         false,
         {"to do"},
         std::nullopt,
         Timestamp{5},
         MediaKind::image,
         {"todo"},
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The date preset stays at any time even in the rows with a window, so these rows also
        // show that matching goes by the window passed in and does not derive one from the preset.
        CaptureSearchFilters filters(Timestamp{0});
        filters.mediaKind = c.mediaKind;
        filters.favoritesOnly = c.favoritesOnly;
        filters.tags = c.filterTags;
        EXPECT_EQ(filters.matches(c.date, c.itemKind, c.itemTags, c.favorite, c.window), c.expected);
    }
    // The kind is compared exactly: a differently cased text is no kind at all.
    EXPECT_EQ(mediaKindFromRawValue(u"Image"), std::nullopt);
}

} // namespace
