/*
 * Presents the visible rows to Qt views, with pending rows counted after the loaded ones. Rows
 * refer to places in a source list shared with the caller, so changeItems alters that list while
 * the row methods tell the views. The generation counters let a holder of older state notice a
 * change: one moves with every row method, the other only when rows are reset, inserted or
 * removed.
 */
#include "app/model/LibraryList.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <numeric>

namespace tessary {

LibraryList::LibraryList(QObject* parent)
    : QAbstractListModel(parent)
{}

int LibraryList::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return int(std::min<qsizetype>(m_rows.size() + m_pendingRows, std::numeric_limits<int>::max()));
}

QVariant LibraryList::data(const QModelIndex& index, int role) const
{
    // Pending rows are counted by rowCount but have no item yet, so they answer with an empty
    // value.
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const LibraryItem& item = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return item.title;
    case IDRole:
        return item.id;
    case ItemRole:
        return QVariant::fromValue(item);
    default:
        return {};
    }
}

QHash<int, QByteArray> LibraryList::roleNames() const
{
    return {{Qt::DisplayRole, "title"}, {IDRole, "id"}, {ItemRole, "item"}};
}

void LibraryList::resetEntries(LibraryRows rows, std::shared_ptr<const LibraryItemIDs> ids, qsizetype pending)
{
    beginResetModel();
    m_rows = std::move(rows);
    m_ids = std::move(ids);
    m_pendingRows = pending;
    ++m_generation;
    ++m_orderGeneration;
    endResetModel();
}

void LibraryList::changeItems(QList<LibraryItem>& items, const std::function<void()>& change,
                              std::optional<qsizetype> insertedAt)
{
    // Rows made from another list are unaffected, so only the change itself runs.
    if (!m_rows.refersTo(items)) {
        change();
        return;
    }
    const qsizetype before = items.size();
    // The rows' share given up for the change, so the list is changed where it is, not copied.
    m_rows.m_source = QList<LibraryItem>();
    change();
    if (insertedAt) {
        // Without explicit places, row n stands for place n. That stops holding after an
        // insertion, so the places are written out first. For three items and an insertion at 1,
        // they go from 0, 1, 2 to 0, 2, 3; the new item has no row until insertEntry gives it one.
        if (!m_rows.m_places) {
            m_rows.m_places.emplace(before);
            std::iota(m_rows.m_places->begin(), m_rows.m_places->end(), qsizetype(0));
        }
        for (qsizetype& place : *m_rows.m_places) {
            if (place >= *insertedAt)
                ++place;
        }
    }
    m_rows.m_source = items;
}

void LibraryList::replaceEntries(std::vector<std::pair<qsizetype, bool>> replacements,
                                 std::vector<qsizetype> removed)
{
    ++m_generation;
    if (!removed.empty()) {
        // The ids no longer describe the rows.
        m_ids.reset();
        ++m_orderGeneration;
    }
    // Neighbouring rows share one signal. Rows 2, 3 and 7, with only row 3 flagged, give 2 to 3
    // with both roles and 7 with ItemRole alone. These go out before the removals, so their
    // numbers are those from before any row leaves.
    std::sort(replacements.begin(), replacements.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    size_t start = 0;
    while (start < replacements.size()) {
        size_t end = start;
        QList<int> roles{ItemRole};
        do {
            if (replacements[end].second && !roles.contains(Qt::DisplayRole))
                roles.append(Qt::DisplayRole);
            ++end;
        } while (end < replacements.size() && replacements[end].first <= replacements[end - 1].first + 1);
        emit dataChanged(index(int(replacements[start].first)), index(int(replacements[end - 1].first)),
                         roles);
        start = end;
    }

    // Working from the highest row down keeps the remaining numbers valid: 4, 8, 5 removes 8, then
    // 4 to 5. Repeats must go first, or a row number given twice would remove a second row.
    std::sort(removed.begin(), removed.end(), std::greater<>());
    removed.erase(std::unique(removed.begin(), removed.end()), removed.end());
    start = 0;
    while (start < removed.size()) {
        size_t end = start + 1;
        while (end < removed.size() && removed[end] == removed[end - 1] - 1)
            ++end;
        const qsizetype first = removed[end - 1];
        const qsizetype last = removed[start];
        beginRemoveRows({}, int(first), int(last));
        m_rows.remove(first, last - first + 1);
        endRemoveRows();
        start = end;
    }
}

void LibraryList::insertEntry(qsizetype row, qsizetype place)
{
    m_ids.reset();
    ++m_generation;
    ++m_orderGeneration;
    // Views must be told before the row goes in. The row is its position in the view, the place
    // its position in the source list.
    beginInsertRows({}, int(row), int(row));
    m_rows.insert(row, place);
    endInsertRows();
}

} // namespace tessary
