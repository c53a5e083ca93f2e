#pragma once

#include "app/widgets/TagEntryField.h"
#include "core/library/search/TagCompletion.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QFrame;
class QVBoxLayout;

namespace tessary {

// The one-line tag input with suggestions: while it is edited, it lists up to six existing tags that
// begin with the text after the last comma. The arrow keys choose one (wrapping), Return or Tab or a
// click accepts it, Escape hides the list and keeps the typed text. The text belongs to the caller: the
// input reports the user's edits and actions, and never empties or rewrites the text itself.
class TagAutocompleteInput : public QWidget {
    Q_OBJECT

public:
    static constexpr qsizetype kSuggestionLimit = 6;
    static inline const QString kToolTip = QStringLiteral(
        "Type to suggest existing tags. Use arrow keys to choose, Return or Tab to accept, or Escape to "
        "keep your own text.");

    TagAutocompleteInput(const QString& placeholder, bool isProtected, QWidget* parent = nullptr);

    // The caller's text; the field changes only when it differs, and then puts the caret at the end.
    QString text() const;
    void setText(const QString& text);
    void setCompletion(TagCompletion completion);
    // Tags never suggested.
    void setExcluding(QStringList tags);

    // Whether Return with no suggestion active is the caller's (submitted); otherwise it is left to the
    // field.
    void setSubmits(bool submits) { m_submits = submits; }

    // Empty unless the field is edited, the caret is at the end and Escape has not hidden the list.
    QStringList suggestions() const;
    // The row chosen with the arrow keys when it is still offered, else the first suggestion.
    std::optional<QString> activeSuggestion() const;
    bool isFocused() const { return m_focused; }
    bool caretAtEnd() const { return m_caretAtEnd; }
    TagEntryField* field() const { return m_field; }

    // The key commands, reached only with the caret at the end and nothing selected; answers whether
    // the command was handled.
    bool handleCommand(TagEntryField::Command command);
    void acceptRow(const QString& tag);

signals:
    // The user changed the text; the caller stores it.
    void textEdited(const QString& text);
    // An accepted suggestion, spelt as the completion index spells it.
    void suggestionAccepted(const QString& tag);
    // Return with no suggestion active, when the caller submits.
    void submitted();
    // The field lost focus.
    void editingEnded();

private:
    QStringList candidates() const;
    static std::optional<QString> activeAmong(const QStringList& list,
                                              const std::optional<QString>& selected);
    void textChanged();
    void focusChanged(bool focused);
    void caretChanged(bool atEnd);
    void refreshList();

    TagEntryField* m_field;
    QFrame* m_list;
    QVBoxLayout* m_rows;
    TagCompletion m_completion;
    QStringList m_excluding;
    bool m_focused = false;
    std::optional<QString> m_selected;
    bool m_dismissed = false;
    bool m_caretAtEnd = true;
    bool m_submits = false;
    // What the rows show now, so they are rebuilt only when it changes.
    QStringList m_shownRows;
    std::optional<QString> m_shownActive;
};

} // namespace tessary
