/*
 * Finds a rowid's place in a shared sorted table, and through it the token count, with a
 * caller-held hint that lets a rising walk resume where it stopped.
 */
#include "core/library/search/SettledRows.h"

#include <algorithm>

namespace tessary {

SettledRows::SettledRows(std::shared_ptr<const SettledRowTable> table, QSet<qint64> changed)
    : m_table(std::move(table))
    , m_changed(std::move(changed))
{}

std::optional<size_t> SettledRows::placeOf(qint64 rowid, size_t& hint) const
{
    if (!m_changed.isEmpty() && m_changed.contains(rowid))
        return std::nullopt;
    const std::vector<qint64>& rowids = m_table->rowids;
    // From the last place, in steps that double, then by halves within the last step.
    if (hint >= rowids.size() || rowids[hint] > rowid)
        hint = 0;
    size_t low = hint;
    size_t high = hint;
    // For rowids 10, 20, 30, 40 and a lookup of 40 from hint 0, high goes 0, 1, 3 and low ends at
    // 1; the halving covers places 1 and 2 and lands on 3.
    for (size_t step = 1; high < rowids.size() && rowids[high] < rowid; step *= 2) {
        low = high;
        high = std::min(rowids.size(), high + step);
    }
    const auto found =
        std::lower_bound(rowids.begin() + ptrdiff_t(low), rowids.begin() + ptrdiff_t(high), rowid);
    // A miss moves the hint too, to the first larger rowid.
    hint = size_t(found - rowids.begin());
    if (found == rowids.end() || *found != rowid)
        return std::nullopt;
    return hint;
}

std::optional<qint32> SettledRows::countOf(qint64 rowid, size_t& hint) const
{
    const std::optional<size_t> place = placeOf(rowid, hint);
    if (!place || m_table->tokenCounts[*place] < 0)
        return std::nullopt;
    return m_table->tokenCounts[*place];
}

} // namespace tessary
