#pragma once

#include "core/capture/SourceApplication.h"
#include "core/common/Timestamp.h"
#include "core/library/search/CaptureSearchFilters.h"
#include "core/library/search/LibrarySearchSort.h"
#include "core/library/search/TagCompletion.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace tessary {

// The owner of the search and filter values that the search bar and its filters popover edit: the
// library's model, or the protected area's session. The bar keeps none of them; each write goes here
// and the host restarts its search.
class FiltersHost : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The heading and the count line under it.
    virtual QString title() const = 0;
    virtual QString resultLabel() const = 0;

    virtual QString query() const = 0;
    virtual void setQuery(const QString& query) = 0;
    virtual CaptureSearchFilters filters() const = 0;
    virtual void setFilters(const CaptureSearchFilters& filters) = 0;
    // "All" means no category filter; otherwise a category's display title.
    virtual QString category() const = 0;
    virtual void setCategory(const QString& category) = 0;
    // None means every application; otherwise a source application's id.
    virtual std::optional<QString> sourceApplicationID() const = 0;
    virtual void setSourceApplicationID(const std::optional<QString>& id) = 0;
    virtual LibrarySearchSort sort() const = 0;
    virtual void setSort(LibrarySearchSort sort) = 0;

    // What the source-application picker offers, in this order.
    virtual QList<SourceApplication> applications() const = 0;
    virtual TagCompletion tagCompletion() const = 0;
    virtual bool isProtected() const = 0;
    virtual bool searching() const = 0;
    // Clears every filter; the query and the order stay.
    virtual void resetFilters() = 0;

    // The moment and the time zone the date presets count days from.
    virtual Timestamp now() const = 0;
    virtual QTimeZone timeZone() const = 0;

signals:
    // Any of the values above changed.
    void changed();
};

} // namespace tessary
