#pragma once

#include <QString>
#include <QStringView>
#include <array>
#include <optional>

namespace tessary {

// What a library item holds: a screenshot or a screen recording. The raw value is the text stored in
// the screenshots table's mediaKind column.
enum class MediaKind { image, video };

inline constexpr std::array<MediaKind, 2> allMediaKinds{MediaKind::image, MediaKind::video};

QString mediaKindRawValue(MediaKind kind);
// Exactly "image" or "video", case-sensitive; nothing for any other text.
std::optional<MediaKind> mediaKindFromRawValue(QStringView rawValue);

} // namespace tessary
