#pragma once

#include <QJsonObject>
#include <QRectF>
#include <optional>

class QJsonValue;

namespace tessary {

// Where a page's video lies on screen, in points of the global display space (origin at the top-left
// corner of the main display, y growing downwards).
struct ChromeRecordingRegion {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    static constexpr double kMaximumPosition = 100'000;
    static constexpr double kMinimumSize = 2;
    static constexpr double kMaximumSize = 32'768;

    // Throws ChromeBridgeError unless every value is finite, the position within 100,000 points of the
    // origin and each edge 2 to 32,768 points long.
    void validate() const;
    // The region relative to the top-left corner of a display with these bounds, which must hold all of
    // it (its edges count as inside). Throws ChromeBridgeError otherwise.
    QRectF sourceRect(const QRectF& displayBounds) const;

    // Throws BridgeJson::EncodingError for a value that is not finite.
    QJsonObject toJson() const;
    static std::optional<ChromeRecordingRegion> fromJson(const QJsonValue& value);

    friend bool operator==(const ChromeRecordingRegion&, const ChromeRecordingRegion&) = default;
};

} // namespace tessary
