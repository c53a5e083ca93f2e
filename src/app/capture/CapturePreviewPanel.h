#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;

namespace tessary {

class CapturePreviewController;

// The floating window of the capture preview, laid out for the controller's variant: a frameless
// panel above normal windows that never takes the keyboard focus. Shows what the controller decides
// and hands every button and the pointer's coming and going to it.
class CapturePreviewPanel final : public QWidget {
public:
    explicit CapturePreviewPanel(CapturePreviewController& controller);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void buildCapture();
    void buildProtected();
    void showStatus();
    // Whether the pointer's coming and going here concerns the controller.
    bool isCurrent() const;

    QPointer<CapturePreviewController> m_controller;
    // The capture variant (not the protected one): outlined, and held open by the pointer.
    bool m_capture = false;
    QLabel* m_statusSymbol = nullptr;
    QLabel* m_statusTitle = nullptr;
    QLabel* m_hint = nullptr;
};

} // namespace tessary
