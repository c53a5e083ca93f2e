#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <optional>

class QJsonValue;

namespace tessary {

// A span of a movie's time, in seconds from its beginning.
struct VideoTimeSpan {
    double start = 0;
    double end = 0;

    double length() const { return end - start; }

    // {"start":…,"end":…}, both required when read.
    QByteArray toJsonText() const;
    static std::optional<VideoTimeSpan> fromJson(const QJsonValue& value);

    friend bool operator==(const VideoTimeSpan&, const VideoTimeSpan&) = default;
};

} // namespace tessary
