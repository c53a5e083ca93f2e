/*
 * Converts a media kind to its stored text and back; reading compares with the text that writing
 * gives for each kind, so both directions agree.
 */
#include "core/library/MediaKind.h"

namespace tessary {

QString mediaKindRawValue(MediaKind kind)
{
    switch (kind) {
    case MediaKind::image:
        return QStringLiteral("image");
    case MediaKind::video:
        return QStringLiteral("video");
    }
    Q_UNREACHABLE();
}

std::optional<MediaKind> mediaKindFromRawValue(QStringView rawValue)
{
    for (const MediaKind kind : allMediaKinds) {
        if (rawValue == mediaKindRawValue(kind))
            return kind;
    }
    return std::nullopt;
}

} // namespace tessary
