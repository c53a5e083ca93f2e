#include "app/viewer/ScreenshotViewerKeyHandler.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace tessary {

namespace {

// Widgets in which the arrow keys move a text caret.
bool editsText(const QWidget* widget)
{
    if (!widget)
        return false;
    if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
        qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget))
        return true;
    const auto* combo = qobject_cast<const QComboBox*>(widget);
    return combo && combo->isEditable();
}

} // namespace

ScreenshotViewerKeyHandler::ScreenshotViewerKeyHandler(QWidget* view, Navigate navigate)
    : QObject(view)
    , m_view(view)
    , m_navigate(std::move(navigate))
{
    qApp->installEventFilter(this);
}

bool ScreenshotViewerKeyHandler::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && handle(watched, static_cast<const QKeyEvent&>(*event)))
        return true;
    return QObject::eventFilter(watched, event);
}

bool ScreenshotViewerKeyHandler::handle(QObject* receiver, const QKeyEvent& event)
{
    if (!m_view || !m_navigate)
        return false;
    QWidget* window = m_view->window();
    if (!window->isActiveWindow())
        return false;
    // A key press travels from the focused widget up through its parents; only its first delivery,
    // to the focused widget (or the window when nothing has focus), counts.
    auto* target = qobject_cast<QWidget*>(receiver);
    if (!target || target->window() != window)
        return false;
    QWidget* focus = window->focusWidget();
    if (target != (focus ? focus : window))
        return false;
    if (editsText(focus))
        return false;
    constexpr Qt::KeyboardModifiers held =
        Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if (event.modifiers() & held)
        return false;
    int offset = 0;
    if (event.key() == Qt::Key_Left)
        offset = -1;
    else if (event.key() == Qt::Key_Right)
        offset = 1;
    else
        return false;
    return m_navigate(offset);
}

} // namespace tessary
