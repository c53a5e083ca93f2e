#pragma once

#include <QAbstractButton>

namespace tessary {

// One tag of a capture as a chip: the tag on one line and a cross; clicking it removes the tag. A chip
// given less width than its text needs truncates the text at its end.
class TagChip : public QAbstractButton {
    Q_OBJECT

public:
    explicit TagChip(const QString& tag, QWidget* parent = nullptr);

    const QString& tag() const { return m_tag; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The tag as drawn in the chip's current width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int textRoom() const;

    QString m_tag;
};

} // namespace tessary
