#pragma once

#include <QRect>
#include <QtGlobal>

#include <algorithm>
#include <compare>
#include <optional>
#include <vector>

namespace tessary {

// A card's place in the grid: its section and its position within the section.
struct IndexPath {
    int section = 0;
    qsizetype item = 0;

    friend auto operator<=>(const IndexPath&, const IndexPath&) = default;
};

// The column count and the card size of a grid width.
struct GridItemSize {
    int columns = 1;
    int width = 1;
    int height = 1;

    friend bool operator==(const GridItemSize&, const GridItemSize&) = default;
};

// Spacing between cards of a row, and between rows.
inline constexpr int kInterItemSpacing = 18;
inline constexpr int kLineSpacing = 22;
// Height of a day header.
inline constexpr int kSectionHeaderHeight = 38;
// Height of a card's preview at the reference width; the preview keeps this ratio at any width.
inline constexpr int kPreviewReferenceWidth = 260;
inline constexpr int kPreviewReferenceHeight = 142;
// Card heights at the reference preview height.
inline constexpr int kCardHeight = 205;
inline constexpr int kSearchCardHeight = 250;

// As many columns as the largest section fills, between the counts that keep cards from 260 to 420
// wide, and never fewer than one; cards share the width left after the spacing, their text area below
// the preview keeping a fixed height. A width below 1 counts as 1.
GridItemSize gridItemSize(double width, qsizetype largestSectionCount, int cardHeight);

// Where sections, headers and cards lie in the grid's content, computed from the section sizes alone,
// so the cost does not grow with the number of cards (only with the number of sections).
class CaptureGridLayout {
public:
    // counts: cards per section; headerHeight: 0 when sections have no header.
    void setSections(std::vector<qsizetype> counts, int headerHeight);
    void setItemSize(GridItemSize size);

    const GridItemSize& itemSize() const { return m_size; }
    int numberOfSections() const { return int(m_counts.size()); }
    qsizetype numberOfItems(int section) const { return m_counts[size_t(section)]; }
    qsizetype totalItems() const { return m_starts.empty() ? 0 : m_starts.back(); }
    int headerHeight() const { return m_headerHeight; }
    qint64 contentHeight() const { return m_tops.empty() ? 0 : m_tops.back(); }

    // The flat position of a path: the cards before its section plus its place in the section.
    qsizetype flatIndex(IndexPath path) const { return m_starts[size_t(path.section)] + path.item; }
    // Nothing when the flat index is outside the grid.
    std::optional<IndexPath> indexPath(qsizetype flat) const;
    bool contains(IndexPath path) const;

    QRect headerRect(int section, int width) const;
    QRect itemRect(IndexPath path) const;
    // The card under a point of the content, if any.
    std::optional<IndexPath> itemAt(QPoint point) const;

    // Calls visit(IndexPath, QRect) for every card, and header(int section, QRect) for every header,
    // that meets the rows from top to bottom (exclusive) of the content.
    template <class VisitItem, class VisitHeader>
    void forEachVisible(qint64 top, qint64 bottom, int width, VisitItem&& visit, VisitHeader&& header) const;

    // The card in the same column one row up or down (across sections), nearest in column when that
    // row is shorter; nothing past the first or last row.
    std::optional<IndexPath> verticalNeighbour(IndexPath path, int direction) const;

private:
    qint64 rowsTop(int section) const { return m_tops[size_t(section)] + m_headerHeight; }
    qsizetype rows(int section) const;
    void computeTops();

    std::vector<qsizetype> m_counts;
    // The flat index of each section's first card; one more entry holds the total.
    std::vector<qsizetype> m_starts{0};
    // The content y of each section's top; one more entry holds the content height.
    std::vector<qint64> m_tops{0};
    int m_headerHeight = 0;
    GridItemSize m_size;
};

template <class VisitItem, class VisitHeader>
void CaptureGridLayout::forEachVisible(qint64 top, qint64 bottom, int width, VisitItem&& visit,
                                       VisitHeader&& header) const
{
    if (m_counts.empty() || bottom <= top)
        return;
    // The first section whose bottom lies below top.
    auto first = std::upper_bound(m_tops.begin() + 1, m_tops.end(), top);
    const qint64 pitch = qint64(m_size.height) + kLineSpacing;
    for (int section = int(first - m_tops.begin()) - 1; section < numberOfSections(); ++section) {
        const qint64 sectionTop = m_tops[size_t(section)];
        if (sectionTop >= bottom)
            break;
        if (m_headerHeight > 0 && sectionTop + m_headerHeight > top)
            header(section, headerRect(section, width));
        const qsizetype rowCount = rows(section);
        if (rowCount == 0)
            continue;
        const qint64 firstRowTop = rowsTop(section);
        const qsizetype firstRow = std::clamp<qsizetype>((top - firstRowTop) / pitch, 0, rowCount - 1);
        for (qsizetype row = firstRow; row < rowCount; ++row) {
            const qint64 y = firstRowTop + row * pitch;
            if (y >= bottom)
                break;
            if (y + m_size.height <= top)
                continue;
            const qsizetype end = std::min(m_counts[size_t(section)], (row + 1) * m_size.columns);
            for (qsizetype item = row * m_size.columns; item < end; ++item) {
                const IndexPath path{section, item};
                visit(path, itemRect(path));
            }
        }
    }
}

} // namespace tessary
