#pragma once

#include "app/model/LibraryItem.h"

#include <QWidget>

class QLabel;
class QMenu;
class QToolButton;

namespace tessary {

class InspectorActionButton;
class InspectorIconButton;
class InspectorTitleField;

// The top of the capture inspector: the kind badge and the favourite button, the title, the date, the
// place of the preview and the action row with its "More actions" menu.
class InspectorHeader : public QWidget {
    Q_OBJECT

public:
    InspectorHeader(const LibraryItem& item, QWidget* preview, QWidget* parent = nullptr);

    // Shows the current values of the item; the title only when it differs from the field's text.
    void showItem(const LibraryItem& item);
    // Copy and export are available only where their owner carries them out (never for a sample).
    void offerActions(bool copy, bool exportItem);

    QLabel* kindBadge() const { return m_badge; }
    InspectorIconButton* favoriteButton() const { return m_favorite; }
    InspectorTitleField* titleField() const { return m_title; }
    QLabel* dateLine() const { return m_date; }
    InspectorActionButton* copyButton() const { return m_copy; }
    InspectorActionButton* exportButton() const { return m_export; }
    QToolButton* moreButton() const { return m_more; }
    QMenu* moreMenu() const { return m_menu; }
    // Empties the menu and asks for it again for the current state.
    void refillMenu();

signals:
    void favoriteToggled();
    void titleEdited(const QString& title);
    void copyRequested();
    void exportRequested();
    // The menu is empty: its owner fills it for the current state. Asked each time it opens, and at
    // once when the item changes while it is open.
    void menuRequested(QMenu* menu);

private:
    bool m_fixture;
    QLabel* m_badge;
    InspectorIconButton* m_favorite;
    InspectorTitleField* m_title;
    QLabel* m_date;
    InspectorActionButton* m_copy;
    InspectorActionButton* m_export;
    QToolButton* m_more;
    QMenu* m_menu;
};

} // namespace tessary
