#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tessary {

// The dialogs the imports ask the user through. The model shows no window itself: the application gives
// it a chooser of real dialogs, a test one that answers at once.
class ImportChooser {
public:
    virtual ~ImportChooser() = default;

    // Image files to import (PNG, JPEG, TIFF, HEIC), several at once, in the dialog's order; empty when
    // the user cancelled.
    virtual QStringList chooseImageFiles(const QString& message) = 0;
    // One folder; none when the user cancelled.
    virtual std::optional<QString> chooseFolder(const QString& message) = 0;
};

// What the image-file dialog offers, in this order.
inline const QStringList kImportableImagePatterns{
    QStringLiteral("*.png"), QStringLiteral("*.jpg"),  QStringLiteral("*.jpeg"), QStringLiteral("*.tiff"),
    QStringLiteral("*.tif"), QStringLiteral("*.heic"), QStringLiteral("*.heif"),
};

} // namespace tessary
