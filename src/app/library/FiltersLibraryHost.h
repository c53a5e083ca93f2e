#pragma once

#include "app/library/FiltersHost.h"

namespace tessary {

class LibraryModel;

// The library's model as the host of the search bar: the section shown is the title, the count line
// counts the visible captures, and every value is the model's own.
class FiltersLibraryHost : public FiltersHost {
    Q_OBJECT

public:
    explicit FiltersLibraryHost(LibraryModel& model, QObject* parent = nullptr);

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
    LibraryModel& m_model;
};

} // namespace tessary
