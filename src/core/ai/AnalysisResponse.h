#pragma once

#include "core/ai/AnalysisResult.h"

#include <QString>

namespace tessary {

// Who produced a description. The library stores provider and model with it.
struct AnalysisProvenance {
    // The connection's display name for a real service.
    QString provider;
    QString model;
    // True only for the offline provider.
    bool isMock = false;

    friend bool operator==(const AnalysisProvenance&, const AnalysisProvenance&) = default;
};

// What an analysis hands back: the request's revision and a description that has passed its check.
struct AnalysisResponse {
    QString revisionID;
    AnalysisResult result;
    AnalysisProvenance provenance;

    friend bool operator==(const AnalysisResponse&, const AnalysisResponse&) = default;
};

} // namespace tessary
