/*
 * Keeps one replaceable content widget in a window-modal dialog and asks a guard before the dialog
 * is dismissed.
 */
#include "app/viewer/ResizableViewerSheet.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace tessary {

ResizableViewerSheet::ResizableViewerSheet(QWidget* parent)
    : QDialog(parent)
{
    setWindowModality(Qt::WindowModal);
    setMinimumSize(minimumContentSize);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setSizeGripEnabled(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void ResizableViewerSheet::setContent(QWidget* content)
{
    // A QPointer turns null when its widget is destroyed elsewhere, so this delete then does
    // nothing.
    delete m_content;
    m_content = content;
    if (content)
        layout()->addWidget(content);
}

void ResizableViewerSheet::reject()
{
    if (m_dismissGuard && !m_dismissGuard())
        return;
    QDialog::reject();
}

void ResizableViewerSheet::closeEvent(QCloseEvent* event)
{
    // QDialog::closeEvent calls reject() on a visible dialog, so the guard may be asked twice for
    // one close.
    if (m_dismissGuard && !m_dismissGuard()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

} // namespace tessary
