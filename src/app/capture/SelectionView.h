#pragma once

#include "app/capture/RegionSelection.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>

namespace tessary {

// The region overlay on one screen: the frozen screen image dimmed, the dragged rectangle clear with a
// white outline, and the hint. A frameless window above all others that covers the screen.
class SelectionView : public QWidget {
    Q_OBJECT

public:
    using Finish = std::function<void(std::optional<QRectF>)>;

    // frozen is the screen's image in device pixels; finish receives the answer (see RegionSelection).
    SelectionView(const QRect& screenGeometry, QImage frozen, bool isProtected, Finish finish);

    const RegionSelection& selection() const { return m_selection; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void answer(std::optional<QRectF> rect);

    QImage m_frozen;
    bool m_protected;
    Finish m_finish;
    RegionSelection m_selection;
};

} // namespace tessary
