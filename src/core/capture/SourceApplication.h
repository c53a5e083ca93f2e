#pragma once

#include <QList>
#include <QString>

#include <optional>

class QJsonObject;
class QJsonValue;

namespace tessary {

// An application seen in a capture. Its id (bundle identifier, else name) decides duplicates and is the
// value the library's source-application filter selects by.
struct SourceApplication {
    QString name;
    std::optional<QString> bundleIdentifier;

    QString id() const;

    bool operator==(const SourceApplication&) const = default;

    // Names in the user's Finder-like order (case ignored, digit runs by value); equal names fall back to
    // the plain text order of their ids.
    static bool ordersBefore(const SourceApplication& a, const SourceApplication& b);
    // The canonical form of an application list: the first entry of each id, stably sorted.
    static QList<SourceApplication> uniqueSorted(const QList<SourceApplication>& applications);

    QJsonObject toJson() const;
    // Nothing when the value is not an object, "name" is missing or not a string, or "bundleIdentifier"
    // is neither a string nor null.
    static std::optional<SourceApplication> fromJson(const QJsonValue& value);
};

} // namespace tessary
