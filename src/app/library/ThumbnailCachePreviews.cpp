#include "app/library/ThumbnailCachePreviews.h"

#include "app/media/ThumbnailCache.h"

#include <memory>

namespace tessary {

ThumbnailCachePreviews::ThumbnailCachePreviews(ThumbnailCache& cache)
    : m_cache(cache)
{}

CardPreviewRequest ThumbnailCachePreviews::request(const QString& filePath, std::function<void(QImage)> done)
{
    // The cache's request is move-only; the card's request holds it through a shared owner.
    auto pending = std::make_shared<ThumbnailRequest>(m_cache.thumbnail(filePath, std::move(done)));
    return CardPreviewRequest([pending] { pending->cancel(); });
}

} // namespace tessary
