#pragma once

#include "app/library/FiltersHost.h"
#include "app/library/GridCalendar.h"

namespace tessary {

class LibraryCatalog;
class LibraryQuery;
class LibrarySearch;

// The library as the host of the search bar: the section shown is the title, the count line counts the
// visible captures, and every value is the query's own. Dates are picked by the grid's calendar.
class FiltersLibraryHost : public FiltersHost {
    Q_OBJECT

public:
    FiltersLibraryHost(LibraryCatalog& catalog, LibraryQuery& query, LibrarySearch& search,
                       GridCalendar calendar, QObject* parent = nullptr);

    QString title() const override;
    // The visible captures as a whole number, "+" when the search can load more, then " results"
    // while there is search text, else " captures"; exactly one reads " result" or " capture".
    QString resultLabel() const override;
    QString query() const override;
    void setQuery(const QString& query) override;
    CaptureSearchFilters filters() const override;
    void setFilters(const CaptureSearchFilters& filters) override;
    QString category() const override;
    void setCategory(const QString& category) override;
    std::optional<QString> sourceApplicationID() const override;
    void setSourceApplicationID(const std::optional<QString>& id) override;
    LibrarySearchSort sort() const override;
    void setSort(LibrarySearchSort sort) override;
    QList<SourceApplication> applications() const override;
    TagCompletion tagCompletion() const override;
    bool isProtected() const override { return false; }
    bool searching() const override;
    void resetFilters() override;
    Timestamp now() const override;
    QTimeZone timeZone() const override;

private:
    LibraryCatalog& m_catalog;
    LibraryQuery& m_query;
    LibrarySearch& m_search;
    GridCalendar m_calendar;
};

} // namespace tessary
