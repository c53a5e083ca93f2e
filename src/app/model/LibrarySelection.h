#pragma once

#include "app/model/LibraryItem.h"
#include "app/model/LibraryRows.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

namespace tessary {

// Which captures are selected: the focused one and the whole selection, kept apart from the list they
// are chosen in. Each announces itself only when it changes. Focusing a capture narrows the selection
// to it, also when it was focused already.
class LibrarySelection : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    const std::optional<QString>& selectedID() const { return m_selectedID; }
    void setSelectedID(std::optional<QString> id);
    const QSet<QString>& selectedIDs() const { return m_selectedIDs; }
    void setSelectedIDs(QSet<QString> ids);

    // Keeps only the selected captures the visible list still shows; the focus moves to the first of them
    // still selected, or to nothing. Not a choice of the user's.
    void keepShown(const LibraryRows& visibleItems);

    // The selection an opening makes, which stays the opening's until the user chooses.
    void selectForOpening(std::optional<QString> id);
    // Whether the selection is still the one the opening made (keepShown may have narrowed it).
    bool openingSelected() const { return m_openingSelected; }
    void endOpening() { m_openingSelected = false; }

signals:
    void selectedIDChanged();
    void selectedIDsChanged();

private:
    std::optional<QString> m_selectedID;
    QSet<QString> m_selectedIDs;
    bool m_openingSelected = false;
    bool m_trimming = false;
};

} // namespace tessary
