#pragma once

#include "platform/Clipboard.h"
#include "platform/common/Error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QString>

// Images crossing the clipboard in both directions. Stateless; main thread, like the clipboard.
namespace tessary::ClipboardService {

// The clipboard types of an image, in order of preference.
inline const QString pngType = QStringLiteral("image/png");
inline const QString tiffType = QStringLiteral("image/tiff");
// Marks content that clipboard managers should neither keep nor show.
inline const QString passwordManagerHintType = QStringLiteral("x-kde-passwordManagerHint");

enum class ImportErrorCode { noImage, invalidImage, changed };

class ImportError : public ErrorCases<ImportError, ImportErrorCode> {
public:
    using ErrorCases::ErrorCases;
    static QString messageFor(Code code);
};

// The first usable image on the clipboard (its PNG data, else its TIFF data), decoded by the image
// codec and encoded anew as PNG without any of the clipboard data's metadata. Throws ImportError:
// changed when the clipboard changed while it was read (also when an image was found), otherwise
// invalidImage when image data was there but none of it decoded, noImage when there was none.
QByteArray importImage(Clipboard& clipboard);

enum class CopyKind {
    ordinary,
    // Also carries the password-manager hint.
    secret,
};

// Puts the image (any data the image codec decodes) on the clipboard as one item with PNG and TIFF
// data. False when the data does not decode, cannot be encoded, or the clipboard did not take it;
// a failure before the write leaves the clipboard as it was. Never throws.
bool copyImage(QByteArrayView data, Clipboard& clipboard, CopyKind kind = CopyKind::ordinary);

// The clipboard data of an image whose PNG is made already (a capture just encoded for its file): those
// bytes, and the pixels they hold, from which a TIFF is made if a program asks for one.
struct PreparedImage {
    QByteArray png;
    // Null when no TIFF is offered.
    QImage pixels{};
};

// Puts a prepared image on the clipboard as one item with its PNG data and, from its pixels, TIFF data
// encoded only when a program asks for TIFF (most paste the PNG, and the capture's file need not wait for
// it). False when the clipboard did not take it. Never throws.
bool copyPrepared(const PreparedImage& image, Clipboard& clipboard);

} // namespace tessary::ClipboardService
