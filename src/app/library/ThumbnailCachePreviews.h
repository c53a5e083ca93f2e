#pragma once

#include "app/library/CardPreviewSource.h"

namespace tessary {

class ThumbnailCache;

// The grid's cards take their pictures from the thumbnail cache (the shared one in the application).
class ThumbnailCachePreviews final : public CardPreviewSource {
public:
    explicit ThumbnailCachePreviews(ThumbnailCache& cache);

    CardPreviewRequest request(const QString& filePath, std::function<void(QImage)> done) override;

private:
    ThumbnailCache& m_cache;
};

} // namespace tessary
