#pragma once

#include "app/capture/WindowChoice.h"

#include <QDialog>

#include <functional>
#include <optional>

class QListWidget;
class QPushButton;

namespace tessary {

// The "Capture a window" panel: a list of windows, "Cancel" (Escape) and "Capture Window" (Return).
// Every way out, the close button included, goes through finish exactly as the user chose.
class WindowChooserPanel : public QDialog {
    Q_OBJECT

public:
    using Finish = std::function<void(std::optional<WindowId>)>;

    WindowChooserPanel(QList<ChooserWindow> windows, Finish finish);

    QListWidget* list() const { return m_list; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* captureButton() const { return m_capture; }

    void accept() override;
    void reject() override;

private:
    WindowChoice m_choice;
    Finish m_finish;
    QListWidget* m_list;
    QPushButton* m_cancel;
    QPushButton* m_capture;
};

} // namespace tessary
