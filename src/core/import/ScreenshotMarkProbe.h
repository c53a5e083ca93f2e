#pragma once

#include <QString>

namespace tessary {

// Recognises the files the desktop's screenshot tools write into the screenshot folder by their file
// names, which is all those tools leave behind to tell a screenshot from any other image.
class ScreenshotMarkProbe {
public:
    // Whether the file name (the last component of path) is one a known screenshot tool writes.
    static bool hasScreenshotMark(const QString& path);
};

} // namespace tessary
