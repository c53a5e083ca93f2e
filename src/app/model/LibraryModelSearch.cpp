// The rebuild of the search index.
#include "app/model/LibraryModel.h"

#include "core/common/Clock.h"
#include "core/common/UserMessage.h"
#include "core/library/store/ImageStore.h"
#include "core/lifecycle/ApplicationActivity.h"
#include "platform/common/Error.h"

#include <algorithm>

namespace tessary {

void LibraryModel::rebuildSearchIndex()
{
    // A request made while a rebuild is under way is dropped, not queued, and so is one made while
    // the application is quitting.
    if (m_search->rebuildingSearch() || m_services.activity.isTerminating())
        return;
    m_search->setRebuildingSearch(true);
    runLibraryOperation(ApplicationActivity::searchIndexRebuilding, [this](Lease lease) {
        // The rebuild waits for the detail edits still being written, so that the store holds them
        // when the index is made from it.
        m_detailWrites->whenMetadataWritten([this, lease] {
            m_storage->onStore(
                this, [](ImageStore& store) { store.rebuildSearchIndex(); },
                [this, lease](Outcome<void> outcome) {
                    if (outcome.succeeded()) {
                        m_visible->refresh(true);
                        m_feedback.setStatus(QStringLiteral("Search index rebuilt"));
                    } else {
                        m_feedback.reportFailure(outcome.error(),
                                                 QStringLiteral("Could not rebuild search: "));
                    }
                    // This runs after success and failure alike. Were the flag left set, the check
                    // at the top would turn away every later rebuild.
                    m_search->setRebuildingSearch(false);
                });
        });
    });
}

} // namespace tessary
