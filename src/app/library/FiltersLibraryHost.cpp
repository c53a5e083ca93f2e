/*
 * Presents the library's catalog, query and search objects as the one host that the search bar
 * edits. Filter values are read from and written to the query, so no copy here can fall out of
 * step with it. The change signals of all three objects are merged into changed(), which does not
 * say what changed, so a listener reads the values again. The three objects are held by reference
 * and must outlive their use here.
 */
#include "app/library/FiltersLibraryHost.h"

#include "app/model/LibraryCatalog.h"
#include "app/model/LibraryQuery.h"
#include "app/model/LibrarySearch.h"

namespace tessary {

FiltersLibraryHost::FiltersLibraryHost(LibraryCatalog& catalog, LibraryQuery& query, LibrarySearch& search,
                                       GridCalendar calendar, QObject* parent)
    : FiltersHost(parent)
    , m_catalog(catalog)
    , m_query(query)
    , m_search(search)
    , m_calendar(std::move(calendar))
{
    // The signals in one list must share a type for the loop to compile; one with other parameters
    // needs its own connect.
    for (auto signal : {&LibraryCatalog::itemsChanged, &LibraryCatalog::visibleItemsChanged})
        connect(&m_catalog, signal, this, &FiltersHost::changed);
    // The count line's "+" depends on searchHasMore, so it has to be announced like a filter
    // change.
    for (auto signal : {&LibrarySearch::searchingChanged, &LibrarySearch::searchHasMoreChanged})
        connect(&m_search, signal, this, &FiltersHost::changed);
    for (auto signal : {&LibraryQuery::queryChanged, &LibraryQuery::sectionChanged,
                        &LibraryQuery::categoryChanged, &LibraryQuery::sourceApplicationIDChanged,
                        &LibraryQuery::filtersChanged, &LibraryQuery::sortChanged})
        connect(&m_query, signal, this, &FiltersHost::changed);
}

QString FiltersLibraryHost::title() const
{
    return m_query.section();
}

QString FiltersLibraryHost::resultLabel() const
{
    // With one visible item, no search text and nothing more to load this gives "1 capture"; with
    // search text and more to come, "1+ results"; with no items, "0" and the plural.
    const qsizetype count = m_catalog.visibleItems().size();
    // More may follow: another search page, or the rest of a library still loading.
    const bool more = m_search.searchHasMore() || m_catalog.firstPageOnly();
    // "1+ results" counts more than one.
    const bool one = count == 1 && !more;
    // The nouns begin with a space so that "+" sits directly against the number.
    const QString noun = m_query.hasSearchText()
                             ? (one ? QStringLiteral(" result") : QStringLiteral(" results"))
                             : (one ? QStringLiteral(" capture") : QStringLiteral(" captures"));
    return QString::number(count) + (more ? QStringLiteral("+") : QString()) + noun;
}

QString FiltersLibraryHost::query() const
{
    return m_query.query();
}

void FiltersLibraryHost::setQuery(const QString& query)
{
    m_query.setQuery(query);
}

CaptureSearchFilters FiltersLibraryHost::filters() const
{
    return m_query.filters();
}

void FiltersLibraryHost::setFilters(const CaptureSearchFilters& filters)
{
    // The whole record is passed on, so a caller changing one field starts from what filters()
    // returns, or the other filters are lost.
    m_query.setFilters(filters);
}

QString FiltersLibraryHost::category() const
{
    return m_query.category();
}

void FiltersLibraryHost::setCategory(const QString& category)
{
    m_query.setCategory(category);
}

std::optional<QString> FiltersLibraryHost::sourceApplicationID() const
{
    return m_query.sourceApplicationID();
}

void FiltersLibraryHost::setSourceApplicationID(const std::optional<QString>& id)
{
    m_query.setSourceApplicationID(id);
}

LibrarySearchSort FiltersLibraryHost::sort() const
{
    return m_query.sort();
}

void FiltersLibraryHost::setSort(LibrarySearchSort sort)
{
    m_query.setSort(sort);
}

QList<SourceApplication> FiltersLibraryHost::applications() const
{
    return m_catalog.sourceApplications();
}

TagCompletion FiltersLibraryHost::tagCompletion() const
{
    return m_catalog.tagCompletion();
}

bool FiltersLibraryHost::searching() const
{
    return m_search.searching();
}

void FiltersLibraryHost::resetFilters()
{
    m_query.resetFilters();
}

Timestamp FiltersLibraryHost::now() const
{
    // Taken from the same calendar as timeZone(), so a preset's window and the days shown for it
    // agree.
    return m_calendar.now();
}

QTimeZone FiltersLibraryHost::timeZone() const
{
    return m_calendar.timeZone();
}

} // namespace tessary
