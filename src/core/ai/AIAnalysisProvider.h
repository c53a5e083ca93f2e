#pragma once

#include "core/ai/AnalysisRequest.h"
#include "core/ai/AnalysisResponse.h"

#include <stop_token>

namespace tessary {

// An analysis back end. It only answers; storing a description is the job store's work.
class AIAnalysisProvider {
public:
    virtual ~AIAnalysisProvider() = default;

    // Describes the request's image. Throws the provider's error, or CancelledError once stop is requested.
    virtual AnalysisResponse analyze(const AnalysisRequest& request, std::stop_token stop = {}) = 0;
};

} // namespace tessary
