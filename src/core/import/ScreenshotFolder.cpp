/*
 * Builds the path of the screenshot folder as text, without checking that it exists or creating
 * it.
 */
#include "core/import/ScreenshotFolder.h"

#include <QDir>
#include <QStandardPaths>

namespace tessary {

QString systemScreenshotFolder()
{
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty())
        pictures = QDir::homePath() + QStringLiteral("/Pictures");
    return pictures + QStringLiteral("/Screenshots");
}

} // namespace tessary
