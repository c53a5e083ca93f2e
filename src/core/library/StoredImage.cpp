/*
 * Builds an item by moving the strings and the optional recognition error into its members and
 * copying the sizes, date and favourite flag; no value is checked or normalised on the way in.
 */
#include "core/library/StoredImage.h"

namespace tessary {

StoredImage::StoredImage(QString id, QString url, qint64 width, qint64 height, Timestamp createdAt,
                         QString revisionID, QString title, bool favorite, QString ocrText, QString ocrState,
                         std::optional<QString> ocrError)
    : m_id(std::move(id))
    , m_url(std::move(url))
    , m_width(width)
    , m_height(height)
    , m_createdAt(createdAt)
    , m_revisionID(std::move(revisionID))
    , m_title(std::move(title))
    , m_favorite(favorite)
    , m_ocrText(std::move(ocrText))
    , m_ocrState(std::move(ocrState))
    , m_ocrError(std::move(ocrError))
{}

} // namespace tessary
