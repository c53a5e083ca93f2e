#pragma once

#include "app/editor/DiscardEditsAlert.h"
#include "app/editor/ImageEditorSession.h"

#include <QWidget>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;

namespace tessary {

class ApplicationActivity;
class ImageEditorCanvas;

// The screen on which the user edits one image capture: title with Undo and Redo, the tool picker, the
// text to add, the canvas, the hint with Clear Crop, the error row and Cancel with Save & Copy. It lays
// out and connects; the session decides. While on screen it holds the quit guard.
class ImageEditorView : public QWidget {
    Q_OBJECT

public:
    ImageEditorView(ImageEditorSession::Inputs inputs, ApplicationActivity& activity,
                    QWidget* parent = nullptr);
    ~ImageEditorView() override;

    ImageEditorSession& session() const { return *m_session; }

    struct Parts {
        QLabel* title = nullptr;
        QPushButton* undo = nullptr;
        QPushButton* redo = nullptr;
        QWidget* toolPicker = nullptr;
        QButtonGroup* tools = nullptr;
        QLineEdit* text = nullptr;
        ImageEditorCanvas* canvas = nullptr;
        QLabel* hint = nullptr;
        QPushButton* clearCrop = nullptr;
        QLabel* error = nullptr;
        QPushButton* cancel = nullptr;
        QPushButton* save = nullptr;
    };
    const Parts& parts() const { return m_parts; }
    // The discard alert while it is shown.
    QMessageBox* discardAlert() const;

    static constexpr QLatin1StringView kHint{
        "Drag to draw. Crop is applied on save. Redaction is opaque; original and earlier revisions are "
        "retained."};

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildToolPicker();
    QWidget* buildHintRow();
    QWidget* buildFooter();
    void refresh();
    void showDiscardPrompt();

    ImageEditorSession* m_session;
    Parts m_parts;
    DiscardEditsAlert m_discardAlert;
};

} // namespace tessary
