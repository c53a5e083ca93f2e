#include "app/model/LibraryModel.h"

#include "core/common/UserMessage.h"
#include "core/library/store/ImageStore.h"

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

} // namespace tessary
