#pragma once

#include "core/common/RawValues.h"
#include "core/editing/ImageAnnotation.h"

#include <optional>

namespace tessary {

// The image editor's tools, in the picker's order: the crop, and one tool per kind of mark.
enum class ImageEditTool { crop, arrow, rectangle, text, redact };

// The name on each tool's button.
inline constexpr auto imageEditToolTitles = rawValues<ImageEditTool>({
    {ImageEditTool::crop, u"Crop"},
    {ImageEditTool::arrow, u"Arrow"},
    {ImageEditTool::rectangle, u"Rectangle"},
    {ImageEditTool::text, u"Text"},
    {ImageEditTool::redact, u"Redact"},
});
inline constexpr auto allImageEditTools = imageEditToolTitles.cases();

inline QString imageEditToolTitle(ImageEditTool tool)
{
    return imageEditToolTitles.text(tool);
}

// The kind of mark a drag with the tool adds; nothing for the crop.
inline std::optional<ImageAnnotation::Kind> imageEditToolMark(ImageEditTool tool)
{
    switch (tool) {
    case ImageEditTool::crop:
        return std::nullopt;
    case ImageEditTool::arrow:
        return ImageAnnotation::Kind::arrow;
    case ImageEditTool::rectangle:
        return ImageAnnotation::Kind::rectangle;
    case ImageEditTool::text:
        return ImageAnnotation::Kind::text;
    case ImageEditTool::redact:
        return ImageAnnotation::Kind::redact;
    }
    return std::nullopt;
}

} // namespace tessary
