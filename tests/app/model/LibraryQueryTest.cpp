/*
 * Checks the state that decides what the library list shows: search text, section, category,
 * source application, filters and order. A real change first emits the signal of its own property
 * and then the common one that asks for a new list. Moving into or out of the protected section
 * also clears the search text, which counts as a second change. Resetting the filters leaves text,
 * section and order alone.
 */
#include "app/model/LibraryQuery.h"

#include "support/ManualClock.h"
#include "support/QtPrinting.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace tessary;

namespace {

class LibraryQueryTest : public ::testing::Test {
protected:
    ManualClock clock;
    // The zone is fixed to UTC, so results do not depend on the machine. The clock is declared
    // first because the query is built with it.
    LibraryQuery query{clock, [] { return QTimeZone::utc(); }};
};

} // namespace

TEST_F(LibraryQueryTest, EachRealChangeIsAnnouncedThenAskedForOnce)
{
    CaptureSearchFilters favorites(clock.now());
    favorites.favoritesOnly = true;
    const struct {
        const char* signal;
        std::function<void(LibraryQuery&)> change;
    } cases[] = {
        {SIGNAL(queryChanged()), [](LibraryQuery& q) { q.setQuery(QStringLiteral("invoice")); }},
        {SIGNAL(sectionChanged()), [](LibraryQuery& q) { q.setSection(QStringLiteral("Favorites")); }},
        {SIGNAL(categoryChanged()), [](LibraryQuery& q) { q.setCategory(QStringLiteral("Receipt")); }},
        {SIGNAL(sourceApplicationIDChanged()),
         [](LibraryQuery& q) { q.setSourceApplicationID(QStringLiteral("org.example.Editor")); }},
        {SIGNAL(filtersChanged()), [&](LibraryQuery& q) { q.setFilters(favorites); }},
        {SIGNAL(sortChanged()), [](LibraryQuery& q) { q.setSort(LibrarySearchSort::relevance); }},
    };
    // The query is shared, so each case starts with the values set by those before it. The section
    // changes while the text is "invoice", for example, and still asks once, because neither
    // section is the protected one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        QSignalSpy announced(&query, c.signal);
        QSignalSpy asked(&query, &LibraryQuery::changed);
        // The announcement comes first, so that what listens to it sees the new value before the list
        // is made again.
        QObject::connect(&query, &LibraryQuery::changed, [&] { EXPECT_EQ(announced.count(), 1); });
        c.change(query);
        // An equal value must be silent on both signals.
        c.change(query);
        EXPECT_EQ(announced.count(), 1);
        EXPECT_EQ(asked.count(), 1);
        // Drops the connections made in this iteration. The lambda refers to a spy that is about
        // to be destroyed and would otherwise be called during the next case.
        query.disconnect();
    }
}

TEST_F(LibraryQueryTest, TheSearchTextDoesNotCrossIntoOrOutOfTheProtectedSection)
{
    const struct {
        std::string label;
        QString from;
        QString to;
        bool cleared;
    } cases[] = {
        {"into Protected", QStringLiteral("Favorites"), QString(LibraryQuery::kProtectedSection), true},
        {"out of Protected", QString(LibraryQuery::kProtectedSection), QStringLiteral("Trash"), true},
        {"between others", QStringLiteral("Favorites"), QStringLiteral("Trash"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The section has to be set before the text: in the other order, entering or leaving the
        // protected section here would clear the text before the step under test.
        query.setSection(c.from);
        query.setQuery(QStringLiteral("invoice"));
        // Created after the preparation, so it counts just the one move. Into Protected that makes
        // 2, one for the section and one for the emptied text; between other sections it makes 1.
        QSignalSpy asked(&query, &LibraryQuery::changed);
        query.setSection(c.to);
        EXPECT_EQ(query.query().isEmpty(), c.cleared);
        EXPECT_EQ(query.protectedViewActive(), c.to == LibraryQuery::kProtectedSection);
        // A cleared text asks once more, for the text.
        EXPECT_EQ(asked.count(), c.cleared ? 2 : 1);
    }
}

TEST_F(LibraryQueryTest, ResetFiltersKeepsTheTextSectionAndOrder)
{
    query.setQuery(QStringLiteral("invoice"));
    query.setSection(QStringLiteral("Favorites"));
    // Like the text and section above, this must survive the reset. The values set after it must
    // not.
    query.setSort(LibrarySearchSort::oldest);
    query.setCategory(QStringLiteral("Receipt"));
    query.setSourceApplicationID(QStringLiteral("org.example.Editor"));
    CaptureSearchFilters favorites(clock.now());
    favorites.favoritesOnly = true;
    query.setFilters(favorites);

    query.resetFilters();
    EXPECT_EQ(query.query(), QStringLiteral("invoice"));
    EXPECT_EQ(query.section(), QStringLiteral("Favorites"));
    EXPECT_EQ(query.sort(), LibrarySearchSort::oldest);
    // The category goes back to the word "All", not to an empty string, whereas the source
    // application becomes absent.
    EXPECT_EQ(query.category(), QStringLiteral("All"));
    EXPECT_EQ(query.sourceApplicationID(), std::nullopt);
    // Equal to newly made filters because the test does not advance the clock in between.
    EXPECT_EQ(query.filters(), CaptureSearchFilters(clock.now()));
}
