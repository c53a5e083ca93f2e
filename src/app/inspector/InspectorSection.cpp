/*
 * Stacks a full-width divider and a padded column in one widget, with the heading label made only
 * when a title is given. The outer layout has no margins so that the divider reaches both edges,
 * while the inner one carries the padding.
 */
#include "app/inspector/InspectorSection.h"

#include "app/inspector/InspectorStyles.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace tessary {

InspectorSection::InspectorSection(std::optional<QString> title, QWidget* content, QWidget* parent)
    : QWidget(parent)
    , m_content(content)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setObjectName(QStringLiteral("divider"));
    outer->addWidget(divider);

    auto* stack = new QVBoxLayout;
    stack->setContentsMargins(20, 18, 20, 18);
    stack->setSpacing(12);
    if (title) {
        m_title = new QLabel(*title, this);
        m_title->setTextFormat(Qt::PlainText);
        m_title->setFont(inspectorFont(12, QFont::DemiBold));
        stack->addWidget(m_title);
    }
    // The section becomes the content's parent and so deletes it with itself; the content pointer
    // must not be null.
    content->setParent(this);
    stack->addWidget(content);
    outer->addLayout(stack);
}

} // namespace tessary
