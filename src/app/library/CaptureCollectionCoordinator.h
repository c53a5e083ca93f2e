#pragma once

#include "app/library/CaptureCollectionView.h"
#include "app/library/TessaryCollectionView.h"

#include <QHash>
#include <QObject>
#include <QPointer>

namespace tessary {

class CardPreviewSource;

// Serves the grid for the life of its view: keeps the shown items and their day sections, decides on
// each update between a full reload and refreshing the cards on screen in place, and keeps the
// selection the same on both sides: the owner's selection comes with each value or through
// setSelection, and a change the user makes in the grid goes back through selectedIDChanged and
// selectedIDsChanged.
class CaptureCollectionView::Coordinator final : public QObject, public CaptureGridDataSource {
    Q_OBJECT

public:
    struct Section {
        QString title;
        // Flat indices, start inclusive, end exclusive.
        qsizetype start = 0;
        qsizetype end = 0;
    };

    // previews: the shared thumbnail source, used unless the value brings its own loader.
    Coordinator(CaptureCollectionView parent, CardPreviewSource& previews, GridCalendar calendar,
                QObject* owner = nullptr);
    ~Coordinator() override;

    // Creates the grid for the first value; the caller places it and then calls updateView.
    TessaryCollectionView* makeView(QWidget* parent);
    // Applies the newest value.
    void updateView(CaptureCollectionView value);
    // The owner's shared list took in count rows at first, lost count rows from first, or changed rows
    // first to last in place; value is the owner's state after the change. The grid moves only what
    // the change touched; a change it cannot place (no shared list yet, another grouping or day) is
    // applied as updateView does.
    void insertRows(qsizetype first, qsizetype count, CaptureCollectionView value);
    void removeRows(qsizetype first, qsizetype count, CaptureCollectionView value);
    void changeRows(qsizetype first, qsizetype last, CaptureCollectionView value);
    // Leaves the grid without data, actions or preview loads.
    void dismantleView();
    // The owner's selection as it stands now, for an owner whose selection changes between values: the
    // grid's own selection follows at the next updateView.
    void setSelection(std::optional<QString> selectedID, std::optional<QSet<QString>> selectedIDs);

    TessaryCollectionView* collection() const { return m_collection; }
    // The captures shown: the owner's list when it is shared, else the grid's copy of the last value.
    const LibraryRows& items() const { return m_sharedItems ? *m_sharedItems : m_items; }
    const QList<Section>& sections() const { return m_sections; }
    bool grouped() const { return m_grouped; }

    std::optional<LibraryItem> primarySelectedItem() const;
    void openSelected();
    void deleteSelected();
    void copySelected();
    // Selects one capture as if the user picked it (assistive technology's press on a card).
    void selectItem(const QString& id);

    // The grid's data source.
    int numberOfSections() const override { return int(m_sections.size()); }
    qsizetype numberOfItems(int section) const override;
    int headerHeight() const override;
    QString headerTitle(int section) const override;
    void configureItem(TessaryScreenshotCard& card, IndexPath path) override;
    void didEndDisplaying(TessaryScreenshotCard& card) override;
    void selectionChanged() override;

signals:
    // The user chose another primary selection, or none.
    void selectedIDChanged(const std::optional<QString>& id);
    // The user changed the whole selection (only when the owner gives one).
    void selectedIDsChanged(const QSet<QString>& ids);
    void openRequested(const tessary::LibraryItem& item);
    // Delete or Backspace: the selected captures, in grid order; only when the owner deletes.
    void deleteRequested(const QList<tessary::LibraryItem>& items);
    // Copy of the primary selected capture; only when the owner copies.
    void copyRequested(const tessary::LibraryItem& item);
    // A card's menu asked to take its capture out of the Trash; only when the owner restores.
    void restoreRequested(const tessary::LibraryItem& item);

private:
    // A card asked to open, select or restore the capture it shows.
    void cardOpened();
    void cardSelected();
    void cardRestored();
    // Whether the captures of the new value are not those of the shown ones in the same places.
    bool orderChanged(const LibraryRows& items) const;
    // The ids of the shown items: the owner's when it gave them, else gathered here.
    void takeIDs();
    void regroup();
    // Takes the value of a change of rows when the grid can apply it as rows; false when it was
    // applied whole instead.
    bool adoptRowChange(CaptureCollectionView& value);
    // The sections after one row came in at flat index row, or left from there.
    void sectionsInserted(qsizetype row);
    void sectionsRemoved(qsizetype row);
    // The grid's sections and sizes read again after its rows moved, and the owner's selection applied.
    void finishRowChange(qsizetype first, qsizetype count);
    void applySelection(bool filterChanged);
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

    CaptureCollectionView m_parent;
    CardPreviewSource& m_previews;
    GridCalendar m_calendar;
    QPointer<TessaryCollectionView> m_collection;
    LibraryRows m_items;
    const LibraryRows* m_sharedItems = nullptr;
    // The ids in their places, to tell a new order from new contents.
    std::shared_ptr<const LibraryItemIDs> m_ids;
    std::optional<qint64> m_orderGeneration;
    mutable QHash<QString, qsizetype> m_indices;
    mutable bool m_indexed = false;
    bool m_grouped = false;
    QString m_dateContext;
    QList<Section> m_sections;
    qint64 m_generation = -1;
    // The empty rows laid out past the shown items.
    qsizetype m_pendingRows = 0;
    QStringList m_filter;
    bool m_applyingSelection = false;
    // What each card was last configured with.
    QHash<const TessaryScreenshotCard*, LibraryItem> m_cardItems;
};

} // namespace tessary
