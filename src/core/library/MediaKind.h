#pragma once

#include "core/common/RawValues.h"

namespace tessary {

// What a library item holds: a screenshot or a screen recording. The raw value is the text stored in
// the screenshots table's mediaKind column.
enum class MediaKind { image, video };

inline constexpr auto mediaKindTexts = rawValues<MediaKind>({
    {MediaKind::image, u"image"},
    {MediaKind::video, u"video"},
});
inline constexpr auto allMediaKinds = mediaKindTexts.cases();

inline QString mediaKindRawValue(MediaKind kind)
{
    return mediaKindTexts.text(kind);
}
// Exactly "image" or "video", case-sensitive; nothing for any other text.
inline std::optional<MediaKind> mediaKindFromRawValue(QStringView rawValue)
{
    return mediaKindTexts.value(rawValue);
}

} // namespace tessary
