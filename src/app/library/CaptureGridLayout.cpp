/*
 * Works out where each card and day header of a sectioned grid sits, by arithmetic alone. The
 * width and the largest section settle one card size for the whole grid; section counts become
 * running sums of items and of heights. Positions, hit tests and arrow moves are then read from
 * those sums, so both setters rebuild the tops, and queries reflect whichever was called last.
 */
#include "app/library/CaptureGridLayout.h"

#include <algorithm>
#include <cmath>

namespace tessary {

GridItemSize gridItemSize(double width, qsizetype largestSectionCount, int cardHeight)
{
    const double w = std::max(width, 1.0);
    // At most this many columns keep a card no narrower than 278 less the spacing; the next line's
    // count keeps it no wider than 438 less the spacing.
    const qsizetype maxColumns = qsizetype(std::floor((w + kInterItemSpacing) / 278.0));
    const qsizetype minColumns = qsizetype(std::ceil((w + kInterItemSpacing) / 438.0));
    // With width plus spacing at 1200 the range is 3 to 4 columns: a largest section of 2 gives 3,
    // one of 10 gives 4. At 500 the minimum is 2 but the maximum 1, and the maximum wins.
    const qsizetype columns = std::min(std::max({largestSectionCount, minColumns, qsizetype(1)}),
                                       std::max(maxColumns, qsizetype(1)));
    const int itemWidth = int(std::floor((w - double(columns - 1) * kInterItemSpacing) / double(columns)));
    const int previewHeight =
        int(std::floor(double(kPreviewReferenceHeight) * itemWidth / kPreviewReferenceWidth));
    // Only the preview scales with the width; the rest of the card keeps its height.
    return GridItemSize{.columns = int(columns),
                        .width = itemWidth,
                        .height = previewHeight + cardHeight - kPreviewReferenceHeight};
}

void CaptureGridLayout::setSections(std::vector<qsizetype> counts, int headerHeight)
{
    m_counts = std::move(counts);
    m_headerHeight = headerHeight;
    // One entry more than the sections, the last being the total: counts 3, 0, 2 give 0, 3, 3, 5.
    m_starts.assign(1, 0);
    m_starts.reserve(m_counts.size() + 1);
    for (qsizetype count : m_counts)
        m_starts.push_back(m_starts.back() + count);
    computeTops();
}

void CaptureGridLayout::setItemSize(GridItemSize size)
{
    m_size = size;
    computeTops();
}

qsizetype CaptureGridLayout::rows(int section) const
{
    const qsizetype count = m_counts[size_t(section)];
    // Rounds up, so 5 items in 4 columns take 2 rows; columns must not be zero.
    return (count + m_size.columns - 1) / m_size.columns;
}

void CaptureGridLayout::computeTops()
{
    m_tops.assign(1, 0);
    m_tops.reserve(m_counts.size() + 1);
    for (int section = 0; section < numberOfSections(); ++section) {
        const qsizetype rowCount = rows(section);
        const qint64 rowsHeight =
            rowCount == 0 ? 0 : rowCount * qint64(m_size.height) + (rowCount - 1) * qint64(kLineSpacing);
        // An empty section still takes its header's height.
        m_tops.push_back(m_tops.back() + m_headerHeight + rowsHeight);
    }
}

std::optional<IndexPath> CaptureGridLayout::indexPath(qsizetype flat) const
{
    if (flat < 0 || flat >= totalItems())
        return std::nullopt;
    // The last section starting at or before flat; empty sections share their start with the next.
    const auto after = std::upper_bound(m_starts.begin(), m_starts.end() - 1, flat);
    // With starts 0, 3, 3 and flat 3, the search passes all three, giving section 2, item 0.
    const int section = int(after - m_starts.begin()) - 1;
    return IndexPath{section, flat - m_starts[size_t(section)]};
}

bool CaptureGridLayout::contains(IndexPath path) const
{
    return path.section >= 0 && path.section < numberOfSections() && path.item >= 0 &&
           path.item < m_counts[size_t(path.section)];
}

QRect CaptureGridLayout::headerRect(int section, int width) const
{
    return QRect(0, int(m_tops[size_t(section)]), width, m_headerHeight);
}

QRect CaptureGridLayout::itemRect(IndexPath path) const
{
    const qsizetype row = path.item / m_size.columns;
    const qsizetype column = path.item % m_size.columns;
    const qint64 y = rowsTop(path.section) + row * (qint64(m_size.height) + kLineSpacing);
    const qint64 x = column * (qint64(m_size.width) + kInterItemSpacing);
    return QRect(int(x), int(y), m_size.width, m_size.height);
}

std::optional<IndexPath> CaptureGridLayout::itemAt(QPoint point) const
{
    std::optional<IndexPath> found;
    forEachVisible(
        point.y(), qint64(point.y()) + 1, 0,
        [&](IndexPath path, QRect rect) {
            if (rect.contains(point))
                found = path;
        },
        [](int, QRect) {});
    return found;
}

std::optional<IndexPath> CaptureGridLayout::verticalNeighbour(IndexPath path, int direction) const
{
    const qsizetype column = path.item % m_size.columns;
    const qsizetype row = path.item / m_size.columns + direction;
    int section = path.section;
    qsizetype targetRow = row;
    // Rows of the next or previous non-empty section when the row leaves this one.
    while (targetRow < 0 || targetRow >= rows(section)) {
        section += direction;
        if (section < 0 || section >= numberOfSections())
            return std::nullopt;
        // An empty section yields a row that fails the loop's test again, so it is skipped.
        targetRow = direction > 0 ? 0 : rows(section) - 1;
    }
    // A shorter last row has no card in this column, so its last card is taken.
    const qsizetype item = std::min(targetRow * m_size.columns + column, m_counts[size_t(section)] - 1);
    return IndexPath{section, item};
}

} // namespace tessary
