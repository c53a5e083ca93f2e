#include "app/viewer/ResizableViewerSheet.h"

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
    delete m_content;
    m_content = content;
    if (content)
        layout()->addWidget(content);
}

} // namespace tessary
