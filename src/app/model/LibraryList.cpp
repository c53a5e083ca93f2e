#include "app/model/LibraryList.h"

#include <algorithm>
#include <functional>
#include <limits>

namespace tessary {

namespace {

QList<int> changedRoles(const LibraryItem& before, const LibraryItem& after)
{
    QList<int> roles{LibraryList::ItemRole};
    if (before.title != after.title)
        roles.append(Qt::DisplayRole);
    return roles;
}

} // namespace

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

void LibraryList::resetEntries(QList<LibraryItem> rows, std::shared_ptr<const LibraryItemIDs> ids,
                               qsizetype pending)
{
    beginResetModel();
    m_rows = std::move(rows);
    m_ids = std::move(ids);
    m_pendingRows = pending;
    ++m_generation;
    ++m_orderGeneration;
    endResetModel();
}

void LibraryList::replaceEntries(std::vector<std::pair<qsizetype, LibraryItem>> replacements,
                                 std::vector<qsizetype> removed)
{
    ++m_generation;
    if (!removed.empty()) {
        // The ids no longer describe the rows.
        m_ids.reset();
        ++m_orderGeneration;
    }
    std::sort(replacements.begin(), replacements.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    size_t start = 0;
    while (start < replacements.size()) {
        size_t end = start;
        QList<int> roles;
        do {
            auto& [row, item] = replacements[end];
            for (int role : changedRoles(m_rows.at(row), item)) {
                if (!roles.contains(role))
                    roles.append(role);
            }
            m_rows[row] = std::move(item);
            ++end;
        } while (end < replacements.size() && replacements[end].first <= replacements[end - 1].first + 1);
        emit dataChanged(index(int(replacements[start].first)), index(int(replacements[end - 1].first)),
                         roles);
        start = end;
    }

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

void LibraryList::insertEntry(qsizetype row, LibraryItem item)
{
    m_ids.reset();
    ++m_generation;
    ++m_orderGeneration;
    beginInsertRows({}, int(row), int(row));
    m_rows.insert(row, std::move(item));
    endInsertRows();
}

} // namespace tessary
