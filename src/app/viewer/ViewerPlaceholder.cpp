/*
 * Stacks an icon, a title and a description between two equal stretches, which centre the group
 * vertically. Controls added later rely on the closing stretch being the last item of the layout.
 */
#include "app/viewer/ViewerPlaceholder.h"

#include "app/inspector/InspectorStyles.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tessary {

ViewerPlaceholder::ViewerPlaceholder(const QIcon& symbol, const QString& title, const QString& description,
                                     QWidget* parent)
    : QWidget(parent)
    , m_stack(new QVBoxLayout(this))
    , m_title(new QLabel(title))
    , m_description(secondaryLabel(description, 12))
{
    QVBoxLayout* stack = m_stack;
    stack->setSpacing(8);
    stack->addStretch(1);
    auto* icon = new QLabel;
    icon->setPixmap(symbol.pixmap(36, 36));
    icon->setAlignment(Qt::AlignCenter);
    stack->addWidget(icon);
    m_title->setFont(inspectorFont(17, QFont::DemiBold));
    m_title->setAlignment(Qt::AlignCenter);
    // Without this, QLabel would guess the format and could render a title containing tags as rich
    // text.
    m_title->setTextFormat(Qt::PlainText);
    stack->addWidget(m_title);
    m_description->setAlignment(Qt::AlignCenter);
    m_description->setTextFormat(Qt::PlainText);
    m_description->setWordWrap(true);
    stack->addWidget(m_description);
    stack->addStretch(1);
}

QString ViewerPlaceholder::title() const
{
    return m_title->text();
}

QString ViewerPlaceholder::description() const
{
    return m_description->text();
}

void ViewerPlaceholder::addControl(QWidget* control)
{
    // Before the closing stretch, so the group stays centred.
    const int at = m_stack->count() - 1;
    // The layout already puts its spacing of 8 between the two widgets, so a spacer of 14 - 8 = 6
    // makes the gap 14. A second control lands under the first.
    m_stack->insertSpacing(at, 14 - m_stack->spacing());
    m_stack->insertWidget(at + 1, control, 0, Qt::AlignHCenter);
}

void ViewerPlaceholder::setDescription(const QString& description)
{
    m_description->setText(description);
}

} // namespace tessary
