/*
 * Keeps a number apart from the text that shows it: setValue brings values from outside, commit
 * takes the user's typing, and both end in reformat. Qt's modified flag marks text that is typed
 * but not yet committed.
 */
#include "app/editor/VideoNumberField.h"

#include <QKeyEvent>
#include <QLocale>

namespace tessary {

VideoNumberField::VideoNumberField(int decimals, const QString& title, QWidget* parent)
    : QLineEdit(parent)
    , m_decimals(decimals)
{
    setPlaceholderText(title);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setText(formatted(0));
    connect(this, &QLineEdit::editingFinished, this, &VideoNumberField::commit);
}

QString VideoNumberField::formatted(double value) const
{
    return QLocale().toString(value, 'f', m_decimals);
}

void VideoNumberField::setValue(double value)
{
    m_value = value;
    // m_value is already the new one here, so it is what appears if the typed text then fails to
    // parse.
    if (hasFocus() && isModified())
        return;
    reformat();
}

void VideoNumberField::reformat()
{
    const QString text = formatted(m_value);
    if (this->text() != text)
        setText(text);
    setModified(false);
}

void VideoNumberField::commit()
{
    if (!isModified())
        return;
    bool ok = false;
    const double parsed = QLocale().toDouble(text().trimmed(), &ok);
    // Cleared before the signal, so that a setValue made by a slot is shown despite the focus and
    // a later loss of focus does not commit again.
    setModified(false);
    if (!ok) {
        reformat();
        return;
    }
    m_value = parsed;
    emit committed(parsed);
    // Shows m_value, which a slot may have replaced meanwhile: 99 typed can come back as 12.50.
    reformat();
}

void VideoNumberField::keyPressEvent(QKeyEvent* event)
{
    QLineEdit::keyPressEvent(event);
    // A line edit lets Return travel on to its window, which would press the default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        event->accept();
}

bool VideoNumberField::event(QEvent* event)
{
    // Accepting the override makes Qt deliver Return here as a key press instead of matching it
    // against shortcuts.
    if (event->type() == QEvent::ShortcutOverride) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            event->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

} // namespace tessary
