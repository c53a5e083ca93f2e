#pragma once

#include "app/model/LibraryItem.h"

#include <QWidget>

#include <functional>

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
    struct Actions {
        std::function<void()> toggleFavorite;
        std::function<void(const QString&)> retitle;
        std::function<void()> copy;
        std::function<void()> exportItem;
        // Fills the menu for the item each time it is shown.
        std::function<void(QMenu&)> fillMenu;
    };
    InspectorHeader(const LibraryItem& item, QWidget* preview, Actions actions, QWidget* parent = nullptr);

    // Shows the current values of the item; the title only when it differs from the field's text.
    void showItem(const LibraryItem& item);

    QLabel* kindBadge() const { return m_badge; }
    InspectorIconButton* favoriteButton() const { return m_favorite; }
    InspectorTitleField* titleField() const { return m_title; }
    QLabel* dateLine() const { return m_date; }
    InspectorActionButton* copyButton() const { return m_copy; }
    InspectorActionButton* exportButton() const { return m_export; }
    QToolButton* moreButton() const { return m_more; }
    QMenu* moreMenu() const { return m_menu; }
    // Empties the menu and fills it again for the current state.
    void refillMenu();

private:
    Actions m_actions;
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
