// The user's detail edits: shown at once, then handed to the detail writer.
#include "app/model/LibraryModel.h"

#include "core/lifecycle/ApplicationActivity.h"

#include <utility>

namespace tessary {

namespace {

bool sameDetails(const LibraryItem& a, const LibraryItem& b)
{
    // These are the fields whose change is worth a write; an edit that touches only others is
    // shown but not handed to the writer.
    return a.title == b.title && a.favorite == b.favorite && a.tags == b.tags && a.category == b.category &&
           a.notes == b.notes;
}

} // namespace

void LibraryModel::updateItem(const LibraryItem& item, const std::function<void(LibraryItem&)>& change)
{
    if (m_services.activity.isTerminating())
        return;
    const LibraryItem* listed = m_places.find(m_items, item.id);
    if (!listed)
        return;
    // Copied because replaceItems changes the list that the pointer refers into, and the old
    // details are still compared after it.
    const LibraryItem old = *listed;
    LibraryItem edited = old;
    change(edited);
    replaceItems({edited});

    if (edited.isFixture() || sameDetails(old, edited))
        return;
    m_detailWrites->write(edited);
}

} // namespace tessary
