/*
 * Wraps the editor view in a window-modal dialog and puts Esc and the window's close button
 * through the same check: either the session allows it, or m_dismissing shows that the session
 * itself asked.
 */
#include "app/editor/ImageEditorSheet.h"

#include "app/editor/ImageEditorView.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace tessary {

ImageEditorSheet::ImageEditorSheet(ImageEditorSession::Inputs inputs, ApplicationActivity& activity,
                                   QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Edit screenshot"));
    setWindowModality(Qt::WindowModal);
    inputs.embedded = false;
    // Cleared so that the session's close falls through to dismiss, set below.
    inputs.onFinish = nullptr;
    m_view = new ImageEditorView(std::move(inputs), activity, this);
    m_view->session().dismiss = [this] {
        // Must be set before done: after a save the session still counts as saving, so the checks
        // below would refuse the close.
        m_dismissing = true;
        done(QDialog::Accepted);
    };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    resize(900, 700);
}

void ImageEditorSheet::reject()
{
    if (!m_dismissing && !m_view->session().interactiveDismissAllowed())
        return;
    QDialog::reject();
}

void ImageEditorSheet::closeEvent(QCloseEvent* event)
{
    if (!m_dismissing && !m_view->session().interactiveDismissAllowed()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

} // namespace tessary
