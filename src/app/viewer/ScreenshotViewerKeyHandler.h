#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace tessary {

// Turns the left and right arrow keys, pressed without Shift, Ctrl, Alt or Meta, into a move to the
// previous or next capture of a viewer. It watches the key presses of the view's own window while that
// window is active, never those meant for a text field. navigate(−1 or +1) answers whether it moved;
// only then is the key consumed, so a refused move lets the key reach the focused control.
class ScreenshotViewerKeyHandler : public QObject {
    Q_OBJECT

public:
    using Navigate = std::function<bool(int offset)>;

    // Lives as long as view (its parent); view is any widget of the viewer's window.
    ScreenshotViewerKeyHandler(QWidget* view, Navigate navigate);

    void setNavigate(Navigate navigate) { m_navigate = std::move(navigate); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool handle(QObject* receiver, const QKeyEvent& event);

    QPointer<QWidget> m_view;
    Navigate m_navigate;
};

} // namespace tessary
