#pragma once

#include "app/editor/ImageEditorSession.h"

#include <QDialog>

namespace tessary {

class ApplicationActivity;
class ImageEditorView;

// The image editor presented over a window of its own: closing it by the window's own means (Esc
// without an enabled Cancel, the title bar's close) is refused while saving or while the recipe has
// edits; the editor's Cancel, Discard Edits and a finished save close it.
class ImageEditorSheet : public QDialog {
    Q_OBJECT

public:
    ImageEditorSheet(ImageEditorSession::Inputs inputs, ApplicationActivity& activity,
                     QWidget* parent = nullptr);

    ImageEditorView* view() const { return m_view; }

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    ImageEditorView* m_view;
    bool m_dismissing = false;
};

} // namespace tessary
