/*
 * Shows a section's title as one line in a label, which is laid out by hand from the header's own
 * size whenever that changes. Assistive technology sees the header as a grouping.
 */
#include "app/library/TessaryDateHeader.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>

namespace tessary {

namespace {

QAccessibleInterface* headerAccessible(const QString&, QObject* object)
{
    if (auto* header = dynamic_cast<TessaryDateHeader*>(object))
        return new QAccessibleWidget(header, QAccessible::Grouping);
    return nullptr;
}

} // namespace

TessaryDateHeader::TessaryDateHeader(QWidget* parent)
    : QWidget(parent)
    , m_label(new QLabel(this))
{
    // The factory is registered once, when the first header is made, however many headers follow.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(&headerAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = m_label->font();
    font.setPixelSize(15);
    font.setWeight(QFont::DemiBold);
    m_label->setFont(font);
}

void TessaryDateHeader::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // 6 to 28 below the top of the 38-high header.
    m_label->setGeometry(0, height() - 10 - 22, width(), 22);
}

} // namespace tessary
