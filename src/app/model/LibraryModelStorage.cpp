/*
 * Has the image store reconcile the originals as one library operation, then reads the whole
 * library again before reporting success.
 */
#include "app/model/LibraryModel.h"

#include "core/library/store/ImageStore.h"
#include "core/lifecycle/ApplicationActivity.h"

namespace tessary {

void LibraryModel::reconcileOriginals()
{
    runLibraryOperation(ApplicationActivity::libraryOperation, [this](Lease lease) {
        m_storage->onStore(
            this, [](ImageStore& store) { store.reconcileOriginals(); },
            [this, lease](Outcome<void> outcome) {
                if (!outcome.succeeded()) {
                    m_feedback.reportFailure(outcome.error());
                    // No reload follows a failure, so the lease ends here; after a success it is
                    // held until the reload is done.
                    lease->release();
                    return;
                }
                reloadAllItems([this, lease] {
                    m_feedback.setStatus(QStringLiteral("Originals reconciled"));
                    lease->release();
                });
            });
    });
}

} // namespace tessary
