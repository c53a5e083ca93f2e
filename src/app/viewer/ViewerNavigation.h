#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace tessary {

// The captures a viewer browses: the list of ids fixed when it opened, the part of that list that can be
// shown now (kept in its order), and the capture shown. Moves go one step at a time and stop at either
// end; there is no wrap-around.
class ViewerNavigation {
public:
    // The opened capture comes first when the list does not hold it. Nothing is available until the
    // first call of setAvailable.
    ViewerNavigation(QString currentID, const QList<QString>& ids);

    const QList<QString>& itemIDs() const { return m_itemIDs; }
    const QList<QString>& availableIDs() const { return m_availableIDs; }
    const QString& currentID() const { return m_currentID; }
    // Where the current capture stands among the available ones; none when it is not among them.
    std::optional<qsizetype> position() const { return m_position; }

    // available must be a part of itemIDs, in their order.
    void setAvailable(QList<QString> available);
    bool canMove(int offset) const;
    // Moves by offset when it can; answers whether it moved.
    bool move(int offset);

    // "—" when the current capture is not available, else e.g. "3 of 7".
    QString positionText() const;

private:
    void locate();

    QList<QString> m_itemIDs;
    QList<QString> m_availableIDs;
    QString m_currentID;
    std::optional<qsizetype> m_position;
};

} // namespace tessary
