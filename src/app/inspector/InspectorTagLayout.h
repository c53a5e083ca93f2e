#pragma once

#include <QLayout>
#include <QList>
#include <QRect>

#include <optional>

namespace tessary {

// Flows its items (the tag chips) from left to right into lines, starting a new line when the next item
// does not fit; the spacing is both the gap between neighbours and the gap between lines. Its height
// depends on the width it is given. Nothing is cached: every request measures the items again.
class InspectorTagLayout : public QLayout {
public:
    explicit InspectorTagLayout(int spacing, QWidget* parent = nullptr);
    ~InspectorTagLayout() override;

    // One pass: a rectangle per item in the layout's own coordinates, and the total height.
    struct Arrangement {
        QList<QRect> frames;
        int height = 0;
    };
    // Each size is an item's size when offered the maximum width. An item that starts a line stays on it
    // even when wider than the maximum; one that ends exactly at the maximum stays on its line.
    static Arrangement arrange(const QList<QSize>& sizes, int maxWidth, int spacing);
    // The layout's size for a proposed width; with none, every item on one line, one spacing after
    // each item.
    QSize sizeThatFits(std::optional<int> proposedWidth) const;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    QList<QSize> measure(std::optional<int> maxWidth) const;

    QList<QLayoutItem*> m_items;
};

} // namespace tessary
