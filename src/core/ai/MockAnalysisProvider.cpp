/*
 * Answers an analysis request from a constant description, with no network call. Only the revision
 * ID and the model name are taken from the request.
 */
#include "core/ai/MockAnalysisProvider.h"

#include "platform/common/Error.h"

namespace tessary {

AnalysisResponse MockAnalysisProvider::analyze(const AnalysisRequest& request, std::stop_token stop)
{
    // Runs before anything is built, so a stop already requested yields no answer.
    throwIfStopped(stop);
    const AnalysisResult fixture{
        .schemaVersion = 1,
        .title = QStringLiteral("Sample analysis"),
        .summary = QStringLiteral("Fixture response from the mock provider. No image was sent to a service."),
        .category = ScreenshotCategory::other,
        .tags = {QStringLiteral("fixture")},
        .entities = {},
        .uncertainties = {},
        .fileName = std::nullopt,
        .sourceApp = std::nullopt,
        .sourceURL = std::nullopt,
        .metadata = QList<AnalysisMetadataField>{},
    };
    // The fixture goes through validated() too, and isMock lets callers tell this answer from a
    // real one.
    return AnalysisResponse{
        .revisionID = request.revisionID,
        .result = fixture.validated(),
        .provenance = {.provider = QStringLiteral("Mock • no network"),
                       .model = request.model,
                       .isMock = true},
    };
}

} // namespace tessary
