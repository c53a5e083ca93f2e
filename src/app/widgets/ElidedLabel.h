#pragma once

#include <QLabel>

namespace tessary {

// A one-line label that may be narrower than its text: what does not fit is cut with an ellipsis at the
// end, so a long text never widens the column it sits in. text() stays the whole text.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tessary
