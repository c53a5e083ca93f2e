#pragma once

#include <QLineEdit>

#include <functional>

namespace tessary {

// The one-line text field of a tag input. While the caret sits at the end of the text with nothing
// selected, it offers the arrow keys, Return, Tab and Escape to its owner before handling them itself
// (Tab before the focus chain sees it). Focus gained is reported at once, focus lost one event-loop turn
// later; the caret's place is reported one turn after each edit or selection change that moved it.
//
// The protected variant keeps its text inside the field: no copy or cut, no X11 primary selection, no
// drag and drop, no context menu, and input methods are told not to learn from it.
class TagEntryField : public QLineEdit {
    Q_OBJECT

public:
    enum class Command { moveDown, moveUp, insertNewline, insertTab, cancelOperation };

    TagEntryField(const QString& placeholder, bool isProtected, QWidget* parent = nullptr);
    ~TagEntryField() override;

    bool isProtected() const { return m_protected; }
    // The caret is at the end of the text and nothing is selected.
    bool caretAtEnd() const;

    // Answers whether the owner handled the command; an unhandled one gets the field's own behaviour.
    std::function<bool(Command)> onCommand;

signals:
    void focusChanged(bool focused);
    void caretChanged(bool atEnd);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool offer(Command command);
    void reportCaretSoon();
    // Handles the keys that would put protected text on the clipboard; answers whether it did.
    bool refuseClipboardKey(QKeyEvent* event);
    bool handleWordOrHistoryKey(QKeyEvent* event);

    bool m_protected;
};

} // namespace tessary
