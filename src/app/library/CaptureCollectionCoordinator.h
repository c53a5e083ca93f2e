#pragma once

#include "app/library/GridCalendar.h"
#include "app/library/TessaryCollectionView.h"
#include "app/library/TessaryScreenshotCard.h"
#include "app/model/LibraryItem.h"
#include "app/model/LibraryItemIDs.h"
#include "app/model/LibraryRows.h"
#include "core/library/search/LibrarySearchResult.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QModelIndex;

namespace tessary {

class CardPreviewSource;
class LibraryList;
class LibrarySelection;

// How the owner wants the list arranged, read again whenever the list is reset and when the owner calls
// rearrange.
struct GridArrangement {
    // When it differs from the last one, the grid returns to the top.
    QStringList filter{};
    bool groupByDate = true;
    // Cards are taller during a search, to show the matched fields and the excerpt.
    bool hasSearch = false;

    friend bool operator==(const GridArrangement&, const GridArrangement&) = default;
};

// What the grid offers for its whole life.
struct CaptureGridOptions {
    // The search's match of a capture, shown on its card.
    std::function<std::optional<LibrarySearchResult>(const LibraryItem&)> match{};
    // Previews from here instead of the shared thumbnail source, when set.
    CardPreviewLoader thumbnail{};
    // The owner deletes the selected captures (deleteRequested); otherwise the delete keys do nothing.
    bool deletes = false;
    // The owner copies the primary selected capture (copyRequested); otherwise the copy keys are not taken.
    bool copies = false;
    // The owner takes captures in the Trash back (restoreRequested); otherwise their card menus do not
    // offer it.
    bool restores = false;
};

// Runs a grid on a library list, as long as both live: lays the list's rows out in day sections, follows
// each change of the list as the rows it touched (a reset reloads the grid only when the captures
// changed places; otherwise the cards on screen fill again in place) and keeps the grid's selection and
// the owner's LibrarySelection the same both ways. The cards follow their own rows' changes.
class CaptureCollectionCoordinator final : public QObject {
    Q_OBJECT

public:
    struct Section {
        QString title;
        // Flat indices, start inclusive, end exclusive.
        qsizetype start = 0;
        qsizetype end = 0;
    };

    // previews: the shared thumbnail source, used unless the options bring their own loader. The grid
    // stays empty until the first rearrange or change of the list.
    CaptureCollectionCoordinator(TessaryCollectionView& grid, const LibraryList& list,
                                 LibrarySelection& selection, CardPreviewSource& previews,
                                 GridCalendar calendar, std::function<GridArrangement()> arrangement,
                                 CaptureGridOptions options, QObject* owner = nullptr);
    // Leaves the grid without data, actions or preview loads.
    ~CaptureCollectionCoordinator() override;

    // Reads the owner's arrangement, the calendar's day and the selection again and applies them.
    void rearrange();

    TessaryCollectionView* collection() const { return m_collection; }
    // The captures shown, where the list keeps them.
    const LibraryRows& items() const;
    const QList<Section>& sections() const { return m_sections; }
    bool grouped() const { return m_grouped; }

    std::optional<LibraryItem> primarySelectedItem() const;
    void openSelected();
    void deleteSelected();
    void copySelected();
    // Selects one capture as if the user picked it (assistive technology's press on a card).
    void selectItem(const QString& id);

signals:
    void openRequested(const tessary::LibraryItem& item);
    // Delete or Backspace: the selected captures, in grid order; only when the owner deletes.
    void deleteRequested(const QList<tessary::LibraryItem>& items);
    // Copy of the primary selected capture; only when the owner copies.
    void copyRequested(const tessary::LibraryItem& item);
    // A card's menu asked to take its capture out of the Trash; only when the owner restores.
    void restoreRequested(const tessary::LibraryItem& item);

private:
    // Applies the arrangement, and with listReset the list as a whole: a reload when the captures
    // changed places, else the cards on screen fill again.
    void refresh(bool listReset);
    // The user changed the grid's selection.
    void gridSelectionChanged();
    // Whether the grid can take a change of rows as rows (moved: rows came or went); otherwise it was
    // applied whole.
    bool takesRowChange(bool moved);
    void rowsInserted(const QModelIndex& parent, int first, int last);
    void rowsRemoved(const QModelIndex& parent, int first, int last);
    void rowsChanged();
    // Whether the captures of the list are not those of the shown ones in the same places.
    bool orderChanged() const;
    // The ids of the shown items: the list's when it has them, else gathered here.
    void takeIDs();
    void regroup();
    GridSections gridSections() const;
    // The sections after one row came in at flat index row, or left from there.
    void sectionsInserted(qsizetype row);
    void sectionsRemoved(qsizetype row);
    // The grid's sections and sizes read again after its rows moved, and the owner's selection applied.
    void finishRowChange(qsizetype first, qsizetype count);
    void applySelection(bool filterChanged);
    // The owner's selection reaches the grid at the next turn, once however often it changed.
    void scheduleSelection();
    QString sectionTitle(Timestamp first) const;
    std::optional<qsizetype> flatIndex(IndexPath path) const;
    std::optional<IndexPath> indexPath(qsizetype flat) const;
    // The selected flat indices in ascending order, inside items.
    QList<qsizetype> selectedFlatIndices() const;
    // The first place of the id among the shown items. A few lookups look through the list; the index
    // of every id is made only for many, so a new list of a hundred thousand captures costs no index.
    std::optional<qsizetype> flatIndexOf(const QString& id) const;
    void indexIDs() const;
    QString dayKey() const;
    // The capture of a row a card asked about, when the list has read it.
    std::optional<LibraryItem> itemAt(qsizetype row) const;

    QPointer<TessaryCollectionView> m_collection;
    const LibraryList& m_list;
    LibrarySelection& m_selection;
    GridCalendar m_calendar;
    std::function<GridArrangement()> m_arrangement;
    CaptureGridOptions m_options;
    CardEnvironment m_environment;
    bool m_filled = false;
    // The ids in their places, to tell a new order from new contents.
    std::shared_ptr<const LibraryItemIDs> m_ids;
    mutable QHash<QString, qsizetype> m_indices;
    mutable bool m_indexed = false;
    bool m_grouped = false;
    QString m_dateContext;
    QList<Section> m_sections;
    // The empty rows laid out past the shown items.
    qsizetype m_pendingRows = 0;
    QStringList m_filter;
    bool m_applyingSelection = false;
    bool m_selectionScheduled = false;
};

} // namespace tessary
