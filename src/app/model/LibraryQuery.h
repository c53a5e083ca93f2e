#pragma once

#include "app/model/VisibleItems.h"
#include "core/library/search/CaptureSearchFilters.h"
#include "core/library/search/LibrarySearchRequest.h"
#include "core/library/search/LibrarySearchSort.h"

#include <QLatin1StringView>
#include <QObject>
#include <QString>
#include <QTimeZone>

#include <functional>
#include <optional>

namespace tessary {

class Clock;

// What the user asks to see: the search text, the section, the category, the source application, the
// filter bar and the order, and the search request made from them. Each announces itself only when it
// changes, then changed() tells that the list is to be gathered and searched again.
class LibraryQuery : public QObject {
    Q_OBJECT

public:
    static constexpr QLatin1StringView kProtectedSection{"Protected"};
    // Page size of a search; each page asks for one more to learn whether another page exists.
    static constexpr qint64 kSearchPageSize = 200;

    // The clock outlives the query; timeZone is read at each request so a change of zone is seen.
    LibraryQuery(Clock& clock, std::function<QTimeZone()> timeZone, QObject* parent = nullptr);

    const QString& query() const { return m_query; }
    void setQuery(QString query);
    const QString& section() const { return m_state.section; }
    void setSection(QString section);
    const QString& category() const { return m_state.category; }
    void setCategory(QString category);
    const std::optional<QString>& sourceApplicationID() const { return m_state.sourceApplicationID; }
    void setSourceApplicationID(std::optional<QString> id);
    const CaptureSearchFilters& filters() const { return m_state.filters; }
    void setFilters(CaptureSearchFilters filters);
    LibrarySearchSort sort() const { return m_sort; }
    void setSort(LibrarySearchSort sort);
    // Clears the filter bar, the category and the source application.
    void resetFilters();

    const VisibleFilterState& filterState() const { return m_state; }
    bool hasSearchText() const;
    // True exactly while the Protected section is shown.
    bool protectedViewActive() const { return m_protectedViewActive; }

    // The request of a search page from the current filter state.
    LibrarySearchRequest makeSearchRequest(qint64 offset) const;

signals:
    void queryChanged();
    void sectionChanged();
    void categoryChanged();
    void sourceApplicationIDChanged();
    void filtersChanged();
    void sortChanged();
    void protectedViewActiveChanged();
    // After the announcements of one assignment: the visible list and the search are to be made again.
    void changed();

private:
    Clock& m_clock;
    std::function<QTimeZone()> m_timeZone;
    QString m_query;
    VisibleFilterState m_state;
    LibrarySearchSort m_sort = LibrarySearchSort::newest;
    bool m_protectedViewActive = false;
};

} // namespace tessary
