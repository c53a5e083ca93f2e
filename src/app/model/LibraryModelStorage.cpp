#include "app/model/LibraryModel.h"

#include "core/common/UserMessage.h"
#include "core/library/store/ImageStore.h"
#include "core/lifecycle/ApplicationActivity.h"

namespace tessary {

void LibraryModel::refreshStorageUsage(std::function<void()> done)
{
    onStore([](ImageStore& store) { return store.storageUsage(); },
            [this, done = std::move(done)](Outcome<LibraryStorageUsage> usage) {
                try {
                    setStorageUsage(usage.value());
                } catch (...) {
                    m_feedback.setError(currentUserMessage());
                }
                if (done)
                    done();
            });
}

void LibraryModel::reconcileOriginals()
{
    runLibraryOperation(ApplicationActivity::libraryOperation, [this](Lease lease) {
        onStore([](ImageStore& store) { store.reconcileOriginals(); },
                [this, lease](Outcome<void> outcome) {
                    if (!outcome.succeeded()) {
                        m_feedback.reportFailure(outcome.error());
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
