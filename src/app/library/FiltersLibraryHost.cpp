#include "app/library/FiltersLibraryHost.h"

#include "app/model/LibraryModel.h"
#include "core/common/Clock.h"

namespace tessary {

FiltersLibraryHost::FiltersLibraryHost(LibraryModel& model, QObject* parent)
    : FiltersHost(parent)
    , m_model(model)
{
    for (auto signal : {&LibraryModel::itemsChanged, &LibraryModel::visibleItemsChanged})
        connect(&m_model, signal, this, &FiltersHost::changed);
    for (auto signal : {&LibrarySearch::searchingChanged, &LibrarySearch::searchHasMoreChanged})
        connect(&m_model.search(), signal, this, &FiltersHost::changed);
    for (auto signal : {&LibraryQuery::queryChanged, &LibraryQuery::sectionChanged,
                        &LibraryQuery::categoryChanged, &LibraryQuery::sourceApplicationIDChanged,
                        &LibraryQuery::filtersChanged, &LibraryQuery::sortChanged})
        connect(&m_model.query(), signal, this, &FiltersHost::changed);
}

QString FiltersLibraryHost::title() const
{
    return m_model.query().section();
}

QString FiltersLibraryHost::resultLabel() const
{
    const qsizetype count = m_model.visibleItems().size();
    // More may follow: another search page, or the rest of a library still loading.
    const bool more = m_model.search().searchHasMore() || m_model.firstPageOnly();
    // "1+ results" counts more than one.
    const bool one = count == 1 && !more;
    const QString noun = m_model.query().hasSearchText()
                             ? (one ? QStringLiteral(" result") : QStringLiteral(" results"))
                             : (one ? QStringLiteral(" capture") : QStringLiteral(" captures"));
    return QString::number(count) + (more ? QStringLiteral("+") : QString()) + noun;
}

QString FiltersLibraryHost::query() const
{
    return m_model.query().query();
}

void FiltersLibraryHost::setQuery(const QString& query)
{
    m_model.query().setQuery(query);
}

CaptureSearchFilters FiltersLibraryHost::filters() const
{
    return m_model.query().filters();
}

void FiltersLibraryHost::setFilters(const CaptureSearchFilters& filters)
{
    m_model.query().setFilters(filters);
}

QString FiltersLibraryHost::category() const
{
    return m_model.query().category();
}

void FiltersLibraryHost::setCategory(const QString& category)
{
    m_model.query().setCategory(category);
}

std::optional<QString> FiltersLibraryHost::sourceApplicationID() const
{
    return m_model.query().sourceApplicationID();
}

void FiltersLibraryHost::setSourceApplicationID(const std::optional<QString>& id)
{
    m_model.query().setSourceApplicationID(id);
}

LibrarySearchSort FiltersLibraryHost::sort() const
{
    return m_model.query().sort();
}

void FiltersLibraryHost::setSort(LibrarySearchSort sort)
{
    m_model.query().setSort(sort);
}

QList<SourceApplication> FiltersLibraryHost::applications() const
{
    return m_model.sourceApplications();
}

TagCompletion FiltersLibraryHost::tagCompletion() const
{
    return m_model.tagCompletion();
}

bool FiltersLibraryHost::searching() const
{
    return m_model.search().searching();
}

void FiltersLibraryHost::resetFilters()
{
    m_model.query().resetFilters();
}

Timestamp FiltersLibraryHost::now() const
{
    return m_model.clock().now();
}

QTimeZone FiltersLibraryHost::timeZone() const
{
    return m_model.timeZone();
}

} // namespace tessary
