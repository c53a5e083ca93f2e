#pragma once

#include "core/ai/AIAnalysisProvider.h"

namespace tessary {

// Answers every request with one fixed description, sending nothing anywhere.
class MockAnalysisProvider final : public AIAnalysisProvider {
public:
    AnalysisResponse analyze(const AnalysisRequest& request, std::stop_token stop = {}) override;
};

} // namespace tessary
