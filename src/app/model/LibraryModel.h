#pragma once

#include "app/model/LibraryItem.h"
#include "app/model/VisibleItems.h"
#include "core/capture/SourceApplication.h"
#include "core/library/search/CaptureSearchFilters.h"
#include "core/library/search/LibrarySearchResult.h"
#include "core/library/search/LibrarySearchSort.h"
#include "core/library/search/TagCompletion.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimeZone>
#include <QTimer>

#include <functional>
#include <optional>

namespace tessary {

class ApplicationActivity;
class Clock;
class SettingsStore;

// The one main-thread controller of the library that every window, menu and settings page reads and
// changes it through. Each assignment of a property announces itself and runs its effect, also when the
// value does not change.
class LibraryModel : public QObject {
    Q_OBJECT

public:
    // Keys of the user's settings.
    static constexpr QLatin1StringView kTrashRetentionDaysKey{"trashRetentionDays"};
    static constexpr QLatin1StringView kKeepPreviousEditsKey{"keepPreviousEdits"};
    static constexpr QLatin1StringView kShowSamplesKey{"showSamples"};
    static constexpr QLatin1StringView kAutomaticScreenshotImportKey{"automaticScreenshotImport"};
    static constexpr QLatin1StringView kAutomaticallyCopyScreenshotsKey{"automaticallyCopyMacOSScreenshots"};
    static constexpr QLatin1StringView kProtectedSection{"Protected"};

    struct Services {
        SettingsStore& settings;
        ApplicationActivity& activity;
        const Clock& clock;
        // Whether the recorder is in any phase but idle.
        std::function<bool()> recorderActive = [] { return false; };
        // The user's current time zone, read at each computation so a change of zone is seen.
        std::function<QTimeZone()> timeZone = [] { return QTimeZone::systemTimeZone(); };
    };

    explicit LibraryModel(Services services, QObject* parent = nullptr);

    const QList<LibraryItem>& items() const { return m_items; }
    void setItems(QList<LibraryItem> items);
    const QList<LibraryItem>& visibleItems() const { return m_visibleItems; }

    qint64 trashRetentionDays() const { return m_trashRetentionDays; }
    void setTrashRetentionDays(qint64 days);
    bool keepPreviousEdits() const { return m_keepPreviousEdits; }
    void setKeepPreviousEdits(bool keep);
    bool showSamples() const { return m_showSamples; }
    void setShowSamples(bool show);
    bool automaticScreenshotImport() const { return m_automaticScreenshotImport; }
    bool automaticallyCopyMacOSScreenshots() const { return m_automaticallyCopyMacOSScreenshots; }
    void setAutomaticallyCopyMacOSScreenshots(bool copy);

    const std::optional<QString>& selectedID() const { return m_selectedID; }
    void setSelectedID(std::optional<QString> id);
    const QSet<QString>& selectedIDs() const { return m_selectedIDs; }
    void setSelectedIDs(QSet<QString> ids);

    const QString& query() const { return m_query; }
    void setQuery(QString query);
    const QString& section() const { return m_filterState.section; }
    void setSection(QString section);
    const QString& category() const { return m_filterState.category; }
    void setCategory(QString category);
    const std::optional<QString>& sourceApplicationID() const { return m_filterState.sourceApplicationID; }
    void setSourceApplicationID(std::optional<QString> id);
    const CaptureSearchFilters& filters() const { return m_filterState.filters; }
    void setFilters(CaptureSearchFilters filters);
    LibrarySearchSort sort() const { return m_sort; }
    void setSort(LibrarySearchSort sort);

    const QList<LibrarySearchResult>& searchResults() const { return m_searchResults; }
    void setSearchResults(QList<LibrarySearchResult> results);
    bool searching() const { return m_searching; }
    const std::optional<QString>& searchError() const { return m_searchError; }
    bool searchHasMore() const { return m_searchHasMore; }

    bool busy() const { return m_busy; }
    void setBusy(bool busy);
    const std::optional<QString>& error() const { return m_error; }
    void setError(std::optional<QString> error);
    const QString& status() const { return m_status; }
    void setStatus(QString status);

    // Derived from items.
    qint64 visibleGeneration() const { return m_visibleGeneration; }
    qint64 navigationGeneration() const { return m_navigationGeneration; }
    qint64 searchGeneration() const { return m_searchGeneration; }
    int fixtureCount() const { return m_fixtureCount; }
    const QHash<QString, LibraryItem>& itemsByID() const { return m_itemsByID; }
    const QHash<QString, qsizetype>& itemIndices() const { return m_itemIndices; }
    const TagCompletion& tagCompletion() const { return m_tagCompletion; }
    const QSet<QString>& navigationIDs() const { return m_navigationIDs; }
    const QList<SourceApplication>& sourceApplications() const { return m_sourceApplications; }

    std::optional<LibraryItem> selectedItem() const;
    std::optional<LibraryItem> item(const QString& id) const;
    // The given ids the viewer may move to, in the given order; unknown and trashed ids are dropped.
    QList<QString> navigableIDs(const QList<QString>& ids) const;
    bool captureBlocked() const;
    bool hasSearchText() const;
    std::optional<LibrarySearchResult> searchMatch(const LibraryItem& item) const;

    void recomputeVisibleItems();
    void resetFilters();
    void refreshForCalendarChange();
    // When the visible list is next refreshed for a new calendar day.
    std::optional<Timestamp> nextCalendarRefresh() const { return m_nextCalendarRefresh; }

signals:
    void itemsChanged();
    void visibleItemsChanged();
    void trashRetentionDaysChanged();
    void keepPreviousEditsChanged();
    void showSamplesChanged();
    void automaticallyCopyMacOSScreenshotsChanged();
    void selectedIDChanged();
    void selectedIDsChanged();
    void queryChanged();
    void sectionChanged();
    void categoryChanged();
    void sourceApplicationIDChanged();
    void filtersChanged();
    void sortChanged();
    void searchResultsChanged();
    void searchingChanged();
    void searchErrorChanged();
    void busyChanged();
    void errorChanged();
    void statusChanged();

private:
    void rebuildIndexes();
    void refreshSearch(bool clearResults);
    void rebuildSearchMatches();
    void selectedIDDidChange();
    void showSamplesDidChange();
    void sectionDidChange(const QString& previous);
    void setSearching(bool searching);
    void setSearchError(std::optional<QString> error);
    void scheduleCalendarRefresh();
    // A setting that cannot be written stays as assigned in memory; the failure is shown as an error.
    void writeSetting(const std::function<void()>& write);

    Services m_services;

    QList<LibraryItem> m_items;
    QList<LibraryItem> m_visibleItems;
    qint64 m_trashRetentionDays = 0;
    bool m_keepPreviousEdits = true;
    bool m_showSamples = false;
    bool m_automaticScreenshotImport = false;
    bool m_automaticallyCopyMacOSScreenshots = true;
    std::optional<QString> m_selectedID;
    QSet<QString> m_selectedIDs;
    QString m_query;
    VisibleFilterState m_filterState;
    LibrarySearchSort m_sort = LibrarySearchSort::newest;
    QList<LibrarySearchResult> m_searchResults;
    bool m_searching = false;
    std::optional<QString> m_searchError;
    bool m_searchHasMore = false;
    bool m_busy = false;
    std::optional<QString> m_error;
    QString m_status = QStringLiteral("Ready \u2022 captures stay on this computer");

    qint64 m_visibleGeneration = 0;
    qint64 m_navigationGeneration = 0;
    qint64 m_searchGeneration = 0;
    int m_fixtureCount = 0;
    QHash<QString, LibraryItem> m_itemsByID;
    QHash<QString, qsizetype> m_itemIndices;
    TagCompletion m_tagCompletion;
    QSet<QString> m_navigationIDs;
    QHash<QString, LibrarySearchResult> m_matchesByID;
    QList<SourceApplication> m_sourceApplications;

    QTimer m_calendarTimer;
    std::optional<Timestamp> m_nextCalendarRefresh;
};

} // namespace tessary
