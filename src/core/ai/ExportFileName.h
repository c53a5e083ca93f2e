#pragma once

#include <QString>

#include <optional>

namespace tessary {

// The file name offered when a capture is exported: the analysis' suggested name, else the title, else
// "Screenshot", made safe for a file name, followed by "." and the extension.
QString exportFileName(const std::optional<QString>& aiFileName, const QString& title,
                       const QString& extension);

} // namespace tessary
