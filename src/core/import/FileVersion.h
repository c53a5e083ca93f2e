#pragma once

#include "core/common/Timestamp.h"

#include <QString>
#include <limits>

namespace tessary {

// The identity and version of one file, from its own attributes (a final symbolic link is not
// followed). Two values are equal when all four fields are equal.
struct FileVersion {
    // Before every real file date.
    static constexpr Timestamp kDistantPast{std::numeric_limits<double>::lowest()};

    // "<device>:<inode>:<birth time>": kept while the file is renamed within its volume or rewritten
    // in place; a file deleted and created anew gets another.
    QString identity{};
    quint64 size = 0;
    Timestamp modified = kDistantPast;
    Timestamp created = kDistantPast;

    // Throws SystemError when the attributes cannot be read.
    static FileVersion read(const QString& path);

    // "<identity>|<size>|<modification time>": changes whenever the size or the modification time does.
    QString versionText() const;

    // Seconds since 1970 as the shortest decimal text that reads back to the same value, always with a
    // fractional part ("1714999987.25", "0.0").
    static QString secondsText(double seconds);

    friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

} // namespace tessary
