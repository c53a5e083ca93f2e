/*
 * Returns an id as the slice of text between the previous end and its own.
 */
#include "app/model/LibraryItemIDs.h"

namespace tessary {

QStringView LibraryItemIDs::at(qsizetype index) const
{
    const qsizetype start = index == 0 ? 0 : m_ends.at(index - 1);
    return QStringView(m_text).mid(start, m_ends.at(index) - start);
}

} // namespace tessary
