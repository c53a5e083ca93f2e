#pragma once

#include "app/model/LibraryItem.h"

#include <QStringList>
#include <QWidget>

class QLabel;

namespace tessary {

class ItemActions;
class LibraryCatalog;
class TagAutocompleteInput;
class TagChip;

// The "Tags" box of one capture: its tags as chips that flow into lines (a click removes one) and an
// input for new tags, several at a time separated by commas. Every change goes to the model at once;
// the tags shown are the model's. An editor belongs to one capture: text left in its input becomes a
// tag of that capture when the editor goes.
class TagsEditor : public QWidget {
    Q_OBJECT

public:
    TagsEditor(LibraryCatalog& catalog, ItemActions& actions, LibraryItem item, QWidget* parent = nullptr);

    // The model's tags of the capture, else those of the item the editor was given.
    QStringList currentTags() const;
    const QString& draft() const { return m_draft; }
    // The input's text changed: everything up to its last comma becomes tags, the rest stays.
    void setDraft(const QString& draft);

    // Turns comma-separated text into tags of the capture; adds nothing for text without any.
    void addTags(const QString& text);
    void removeTag(const QString& tag);
    // The draft becomes tags; the draft stays.
    void commitDraft();
    void commitAndClearDraft();
    void acceptCompletion(const QString& tag);

    // Appends each tag unless one equal to it but for case is already there (the present form wins).
    static QStringList mergeAddedTags(QStringList tags, const QStringList& added);
    // Removes every tag exactly equal to the given one; the others keep their order.
    static QStringList removeMatchingTags(QStringList tags, const QString& tag);

    const QList<TagChip*>& chips() const { return m_chips; }
    QWidget* chipArea() const { return m_chipArea; }
    TagAutocompleteInput* input() const { return m_input; }
    // The hint under the box, or why a tag was not added.
    QLabel* hint() const { return m_hint; }

signals:
    void draftChanged(const QString& draft);

private:
    void showTags();
    // Applies a change of the tags as the store will save them, so the chips show the stored tags; says
    // so under the box when the store's rules left out a tag.
    void changeTags(const std::function<QStringList(const QStringList&)>& change, bool adding);
    void replaceDraft(const QString& draft);

    LibraryCatalog& m_catalog;
    ItemActions& m_actions;
    LibraryItem m_item;
    QString m_draft;
    QStringList m_shownTags;
    QWidget* m_chipArea;
    QList<TagChip*> m_chips;
    TagAutocompleteInput* m_input;
    QLabel* m_hint;
};

} // namespace tessary
