/*
 * Reveals a just saved capture from a view set up to hide it, then reads back what was reset and
 * what stayed. The fixture narrows the query by section, category, text, source application and
 * filters, and selects two other captures. One test passes the id of a new capture, the other an
 * empty id.
 */
#include "app/model/ShowSavedCapture.h"

#include "app/model/LibraryQuery.h"
#include "app/model/LibrarySelection.h"
#include "support/ManualClock.h"
#include "support/QtPrinting.h"

#include <gtest/gtest.h>

using namespace tessary;

namespace {

// A query narrowed every way a saved capture could be hidden, and another capture selected.
class ShowSavedCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        query.setSection(QStringLiteral("Trash"));
        query.setCategory(QStringLiteral("Receipt"));
        query.setQuery(QStringLiteral("invoice"));
        query.setSourceApplicationID(QStringLiteral("org.example.Editor"));
        query.setFilters(favorites);
        selection.setSelectedIDs({QStringLiteral("older"), QStringLiteral("oldest")});
        selection.setSelectedID(QStringLiteral("older"));
    }

    ManualClock clock;
    LibraryQuery query{clock, [] { return QTimeZone::utc(); }};
    LibrarySelection selection;
    // Declared after the clock because its initialiser reads it, and members are initialised in
    // declaration order. SetUp and the comparison in the first test both use this one value.
    CaptureSearchFilters favorites = [this] {
        CaptureSearchFilters filters(clock.now());
        filters.favoritesOnly = true;
        return filters;
    }();
};

} // namespace

TEST_F(ShowSavedCaptureTest, TheSectionIsShownWithTheSearchClearedAndTheCaptureSelected)
{
    const struct {
        const char* name;
        ClearedFilters cleared;
        bool filtersKept;
    } cases[] = {
        {"a capture keeps the filter bar", ClearedFilters::category, true},
        {"an import clears it", ClearedFilters::all, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case has already widened the query and moved the selection, so the second
        // case would otherwise begin with nothing left to clear.
        SetUp();
        showSavedCapture(query, selection, QStringLiteral("new"), u"All captures", c.cleared);
        EXPECT_EQ(query.section(), QStringLiteral("All captures"));
        EXPECT_EQ(query.category(), kAllCategories.toString());
        EXPECT_EQ(query.query(), QString());
        // The source application goes or stays together with the filter bar, while section,
        // category and text are reset in both cases.
        EXPECT_EQ(query.filters() == favorites, c.filtersKept);
        EXPECT_EQ(query.sourceApplicationID().has_value(), c.filtersKept);
        EXPECT_EQ(selection.selectedID(), QStringLiteral("new"));
        EXPECT_EQ(selection.selectedIDs(), QSet<QString>{QStringLiteral("new")});
    }
}

TEST_F(ShowSavedCaptureTest, WithoutACaptureTheSelectionStays)
{
    // The widest clearing is asked for, to show that even it leaves the selection alone when the
    // id is empty.
    showSavedCapture(query, selection, QString(), u"All screenshots", ClearedFilters::all);
    EXPECT_EQ(query.section(), QStringLiteral("All screenshots"));
    EXPECT_EQ(query.query(), QString());
    EXPECT_EQ(selection.selectedID(), QStringLiteral("older"));
}
