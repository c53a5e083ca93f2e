#pragma once

#include "app/model/LibraryItem.h"
#include "app/model/LibraryItemIDs.h"
#include "app/model/LibraryRows.h"

#include <QAbstractListModel>
#include <QList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tessary {

// The captures the library window shows, in their order, as a list model: views read the rows where
// the list keeps them and hear of each change as the rows it touched. An edit is a change of its row,
// a saved capture one inserted row, a capture leaving the view one removed row; only a new query or new
// search results replace the whole list (a reset). While only the newest captures are loaded, the list
// may count the rows it knows are to follow: they are there, empty, until the rest of the library
// fills them in.
class LibraryList final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        // The capture's id, text.
        IDRole = Qt::UserRole + 1,
        // The whole entry, a LibraryItem.
        ItemRole,
    };

    explicit LibraryList(QObject* parent = nullptr);

    // The entries, without the rows still to be read. They refer into the list they were picked from.
    const LibraryRows& rows() const { return m_rows; }
    // The ids of rows when they were gathered with the list away from the main thread, else nothing. A
    // later list with the same captures in the same places may come with the same object.
    const std::shared_ptr<const LibraryItemIDs>& ids() const { return m_ids; }
    // Rows known to follow the entries that are not read yet.
    qsizetype pendingRows() const { return m_pendingRows; }
    // Moves with every change of the list.
    qint64 generation() const { return m_generation; }
    // Moves whenever captures may have joined, left or moved; a change of rows in place leaves it.
    qint64 orderGeneration() const { return m_orderGeneration; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // A whole new list: a reset.
    void resetEntries(LibraryRows rows, std::shared_ptr<const LibraryItemIDs> ids, qsizetype pending = 0);
    // Changes the item list the rows refer to without copying it: entries replaced in place, or one
    // entry inserted at insertedAt, whose successors the rows then find one place further on. Rows that
    // refer to another list keep it until the next reset (refersTo tells).
    void changeItems(QList<LibraryItem>& items, const std::function<void()>& change,
                     std::optional<qsizetype> insertedAt = std::nullopt);
    // An edit of the library published, its entries already changed in place (changeItems): the rows
    // that show a changed entry, each with whether its title changed, each run of neighbouring rows
    // one change; then the rows taken out, each run one removal, from the end. The generation moves
    // once, also when no shown row was touched.
    void replaceEntries(std::vector<std::pair<qsizetype, bool>> changed, std::vector<qsizetype> removed);
    // One more row, of the entry at this place of the list the rows refer to.
    void insertEntry(qsizetype row, qsizetype place);

private:
    LibraryRows m_rows;
    std::shared_ptr<const LibraryItemIDs> m_ids;
    qsizetype m_pendingRows = 0;
    qint64 m_generation = 0;
    qint64 m_orderGeneration = 0;
};

} // namespace tessary
