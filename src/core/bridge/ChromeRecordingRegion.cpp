/*
 * Checks a video's rectangle in global display coordinates, moves it into the coordinates of one
 * display, and carries it to and from JSON. fromJson applies none of the range limits, so a
 * decoded region has to pass validate before its numbers are relied on; sourceRect calls validate
 * itself.
 */
#include "core/bridge/ChromeRecordingRegion.h"

#include "core/bridge/BridgeJson.h"
#include "core/bridge/ChromeBridgeError.h"

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace tessary {

void ChromeRecordingRegion::validate() const
{
    // Both ends are included: edges of 2 and 32,768 pass, 1.9 fails.
    const auto sized = [](double edge) { return edge >= kMinimumSize && edge <= kMaximumSize; };
    // Written so that a NaN, which fails every comparison, fails the check.
    const bool valid = std::isfinite(x) && std::isfinite(y) && std::isfinite(width) &&
                       std::isfinite(height) && std::abs(x) <= kMaximumPosition &&
                       std::abs(y) <= kMaximumPosition && sized(width) && sized(height);
    if (!valid)
        throw ChromeBridgeError(
            QStringLiteral("The selected video has invalid screen dimensions. Select it again."));
}

QRectF ChromeRecordingRegion::sourceRect(const QRectF& displayBounds) const
{
    // Rules out NaN and infinity before the comparisons and subtractions below. Only the region is
    // checked; displayBounds is taken as given.
    validate();
    // A region as large as the display, edges on its edges, is inside.
    const bool inside = x >= displayBounds.left() && y >= displayBounds.top() &&
                        x + width <= displayBounds.left() + displayBounds.width() &&
                        y + height <= displayBounds.top() + displayBounds.height();
    // A region that sticks out is refused, not clipped. On a display with left 1920 and width
    // 1920, x 2000 with width 1840 ends at 3840 and passes; width 1841 throws.
    if (!inside)
        throw ChromeBridgeError(
            QStringLiteral("Choose the screen containing the entire selected video. Keep the "
                           "video on one screen and try again."));
    // Only the origin moves: with the display's left at 1920, x 2000 becomes 80. The size stays in
    // points, with no scaling to pixels.
    return QRectF(x - displayBounds.left(), y - displayBounds.top(), width, height);
}

QJsonObject ChromeRecordingRegion::toJson() const
{
    return {{QStringLiteral("x"), BridgeJson::number(x)},
            {QStringLiteral("y"), BridgeJson::number(y)},
            {QStringLiteral("width"), BridgeJson::number(width)},
            {QStringLiteral("height"), BridgeJson::number(height)}};
}

std::optional<ChromeRecordingRegion> ChromeRecordingRegion::fromJson(const QJsonValue& value)
{
    BridgeJson::Reader read(value);
    return read.result(ChromeRecordingRegion{.x = read.number("x"_L1),
                                             .y = read.number("y"_L1),
                                             .width = read.number("width"_L1),
                                             .height = read.number("height"_L1)});
}

} // namespace tessary
