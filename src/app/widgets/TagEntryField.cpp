#include "app/widgets/TagEntryField.h"

#include <QFocusEvent>
#include <QFont>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QTimer>

#include <optional>

namespace tessary {
namespace {

// Input methods learn nothing from a protected field.
constexpr Qt::InputMethodHints kProtectedHints =
    Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase;

std::optional<TagEntryField::Command> commandFor(const QKeyEvent* event)
{
    if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return std::nullopt;
    switch (event->key()) {
    case Qt::Key_Down:
        return TagEntryField::Command::moveDown;
    case Qt::Key_Up:
        return TagEntryField::Command::moveUp;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return TagEntryField::Command::insertNewline;
    case Qt::Key_Tab:
        return TagEntryField::Command::insertTab;
    case Qt::Key_Escape:
        return TagEntryField::Command::cancelOperation;
    default:
        return std::nullopt;
    }
}

} // namespace

TagEntryField::TagEntryField(const QString& placeholder, bool isProtected, QWidget* parent)
    : QLineEdit(parent)
    , m_protected(isProtected)
{
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    QFont small = font();
    small.setPixelSize(12);
    setFont(small);
    setPlaceholderText(placeholder);
    setAccessibleName(placeholder);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (m_protected) {
        setDragEnabled(false);
        setAcceptDrops(false);
        setContextMenuPolicy(Qt::NoContextMenu);
        setInputMethodHints(kProtectedHints);
    }
    connect(this, &QLineEdit::cursorPositionChanged, this, &TagEntryField::reportCaretSoon);
    connect(this, &QLineEdit::selectionChanged, this, &TagEntryField::reportCaretSoon);
}

TagEntryField::~TagEntryField()
{
    // A protected field is blanked before it goes, without telling the owner, whose text stays.
    if (m_protected) {
        const QSignalBlocker blocker(this);
        setText(QString());
    }
}

bool TagEntryField::caretAtEnd() const
{
    return !hasSelectedText() && cursorPosition() == text().size();
}

bool TagEntryField::offer(Command command)
{
    return caretAtEnd() && onCommand && onCommand(command);
}

void TagEntryField::reportCaretSoon()
{
    // After the event that moved the caret, so the owner sees the edit finished.
    QTimer::singleShot(0, this, [this] { emit caretChanged(caretAtEnd()); });
}

bool TagEntryField::event(QEvent* event)
{
    // QWidget::event moves the focus on Tab before keyPressEvent sees it.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (commandFor(key) == Command::insertTab && offer(Command::insertTab)) {
            key->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

void TagEntryField::keyPressEvent(QKeyEvent* event)
{
    const std::optional<Command> command = commandFor(event);
    if (command && *command != Command::insertTab && offer(*command)) {
        event->accept();
        return;
    }
    if (!m_protected) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    if (refuseClipboardKey(event) || handleWordOrHistoryKey(event))
        return;
    // The line edit puts a selection made or kept by a key into the X11 primary selection, but never
    // from a field whose text is hidden; the text is hidden only while the key is handled, and no
    // painting happens meanwhile.
    setEchoMode(QLineEdit::Password);
    QLineEdit::keyPressEvent(event);
    setEchoMode(QLineEdit::Normal);
    setInputMethodHints(kProtectedHints);
}

bool TagEntryField::handleWordOrHistoryKey(QKeyEvent* event)
{
    // Keys that a field with hidden text would treat differently (word moves reach the line's ends,
    // undo is off), done here without that detour.
    const bool leftToRight = layoutDirection() == Qt::LeftToRight;
    const auto word = [&](bool forward, bool mark) {
        if (forward == leftToRight)
            cursorWordForward(mark);
        else
            cursorWordBackward(mark);
    };
    const bool deleteStartOfWord =
        event->matches(QKeySequence::DeleteStartOfWord) ||
        (event->key() == Qt::Key_Backspace && event->modifiers() == Qt::ControlModifier);
    if (event->matches(QKeySequence::MoveToNextWord)) {
        word(true, false);
    } else if (event->matches(QKeySequence::MoveToPreviousWord)) {
        word(false, false);
    } else if (event->matches(QKeySequence::SelectNextWord)) {
        word(true, true);
    } else if (event->matches(QKeySequence::SelectPreviousWord)) {
        word(false, true);
    } else if (event->matches(QKeySequence::DeleteEndOfWord) || deleteStartOfWord) {
        if (!isReadOnly()) {
            deleteStartOfWord ? cursorWordBackward(true) : cursorWordForward(true);
            del();
        }
    } else if (event->matches(QKeySequence::Undo)) {
        undo();
    } else if (event->matches(QKeySequence::Redo)) {
        redo();
    } else {
        return false;
    }
    event->accept();
    return true;
}

bool TagEntryField::refuseClipboardKey(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::Cut)) {
        event->accept();
        return true;
    }
    // The field's own forms of these copy what they delete.
    if (event->matches(QKeySequence::DeleteEndOfLine) || event->matches(QKeySequence::DeleteCompleteLine)) {
        if (!isReadOnly()) {
            const bool wholeLine = event->matches(QKeySequence::DeleteCompleteLine);
            const int start = wholeLine ? 0 : cursorPosition();
            setSelection(start, int(text().size()) - start);
            del();
        }
        event->accept();
        return true;
    }
    return false;
}

void TagEntryField::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    emit focusChanged(true);
}

void TagEntryField::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // One turn later, so a click that ends the edit is handled first. Focus that came back meanwhile
    // was already reported and stays.
    QTimer::singleShot(0, this, [this] {
        if (!hasFocus())
            emit focusChanged(false);
    });
}

void TagEntryField::mouseReleaseEvent(QMouseEvent* event)
{
    // The line edit puts a mouse selection into the X11 primary selection on release; with nothing
    // selected while it runs, it has nothing to put there.
    if (!m_protected || event->button() != Qt::LeftButton || !hasSelectedText()) {
        QLineEdit::mouseReleaseEvent(event);
        return;
    }
    const int start = selectionStart();
    const int length = selectionLength();
    const bool caretAtStart = cursorPosition() == start;
    deselect();
    QLineEdit::mouseReleaseEvent(event);
    if (caretAtStart)
        setSelection(start + length, -length);
    else
        setSelection(start, length);
}

} // namespace tessary
