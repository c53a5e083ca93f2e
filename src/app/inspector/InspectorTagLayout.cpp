/*
 * Places items from left to right and starts a new line when the next one does not fit. measure
 * turns the items into sizes, and arrange turns sizes into frames without touching any widget.
 * sizeThatFits and setGeometry both go through this pair, so the height reported for a width
 * agrees with the placement made at that width.
 */
#include "app/inspector/InspectorTagLayout.h"

#include <QWidget>

#include <algorithm>

namespace tessary {

InspectorTagLayout::InspectorTagLayout(int spacing, QWidget* parent)
    : QLayout(parent)
{
    setSpacing(spacing);
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items and deletes them here; takeAt returns null once the list is empty,
// which ends the loop.
InspectorTagLayout::~InspectorTagLayout()
{
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

// With widths 50, 40 and 30, height 20, maximum 100 and spacing 6, the first two go to x 0 and 56.
// The third would end at 102 + 30 = 132, so it wraps to y 26, and the height is 46. The x > 0 test
// keeps an item wider than the maximum from leaving an empty line before it. No sizes give height
// 0.
InspectorTagLayout::Arrangement InspectorTagLayout::arrange(const QList<QSize>& sizes, int maxWidth,
                                                            int spacing)
{
    Arrangement arrangement;
    int x = 0;
    int y = 0;
    int lineHeight = 0;
    for (const QSize& size : sizes) {
        if (x > 0 && x + size.width() > maxWidth) {
            x = 0;
            y += lineHeight + spacing;
            lineHeight = 0;
        }
        arrangement.frames.append(QRect(x, y, size.width(), size.height()));
        x += size.width() + spacing;
        lineHeight = std::max(lineHeight, size.height());
    }
    arrangement.height = y + lineHeight;
    return arrangement;
}

QList<QSize> InspectorTagLayout::measure(std::optional<int> maxWidth) const
{
    QList<QSize> sizes;
    for (QLayoutItem* item : m_items) {
        QSize size = item->sizeHint();
        // An item is offered at most the maximum width; a wider one is cut to it (its text truncates).
        if (maxWidth)
            size.setWidth(std::min(size.width(), *maxWidth));
        // Asked after the width is cut, because a narrower item may need more height.
        if (item->hasHeightForWidth())
            size.setHeight(item->heightForWidth(size.width()));
        sizes.append(size);
    }
    return sizes;
}

QSize InspectorTagLayout::sizeThatFits(std::optional<int> proposedWidth) const
{
    int width = 0;
    if (proposedWidth) {
        width = *proposedWidth;
    } else {
        // With no proposed width the items share one line: 50, 40 and 30 with spacing 6 sum to
        // 138, and the last one ends at 132.
        for (const QSize& size : measure(std::nullopt))
            width += size.width() + spacing();
    }
    return QSize(width, arrange(measure(width), width, spacing()).height);
}

void InspectorTagLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
    invalidate();
}

QLayoutItem* InspectorTagLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

// The caller becomes the owner of the returned item.
QLayoutItem* InspectorTagLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem* item = m_items.takeAt(index);
    invalidate();
    return item;
}

int InspectorTagLayout::heightForWidth(int width) const
{
    return sizeThatFits(width).height();
}

QSize InspectorTagLayout::sizeHint() const
{
    return sizeThatFits(std::nullopt);
}

QSize InspectorTagLayout::minimumSize() const
{
    // Any width will do: a line may hold a single, truncated chip.
    return QSize(0, 0);
}

void InspectorTagLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const Arrangement arrangement = arrange(measure(rect.width()), rect.width(), spacing());
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        const QRect frame = arrangement.frames.at(i);
        // Frames start at 0, 0 and match the items by index; they are moved to where the rectangle
        // begins.
        m_items.at(i)->setGeometry(frame.translated(rect.topLeft()));
    }
}

} // namespace tessary
