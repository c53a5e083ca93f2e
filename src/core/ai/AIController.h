#pragma once

#include <QString>

namespace tessary {

// What the library asks of image analysis when a capture is trashed or replaced by an edit. Until
// analysis runs in this program, `NoAIController` answers: there is never anything to cancel or queue.
class AIController {
public:
    virtual ~AIController() = default;

    // Drops a queued or running analysis of the revision. Throws the store's error.
    virtual void cancelAnalysis(const QString& revisionID) = 0;
    // Analyses the capture as an automatic request when the mode is automatic and the capture qualifies.
    virtual void enqueueAnalysis(const QString& captureID) = 0;
};

class NoAIController final : public AIController {
public:
    void cancelAnalysis(const QString&) override {}
    void enqueueAnalysis(const QString&) override {}
};

} // namespace tessary
