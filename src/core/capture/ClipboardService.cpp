#include "core/capture/ClipboardService.h"

#include "core/common/RawValues.h"
#include "core/image/ImageCodec.h"
#include "core/image/TiffEncoder.h"

#include <QImage>
#include <optional>

namespace tessary::ClipboardService {

namespace {

constexpr auto messages = rawValues<ImportErrorCode>({
    {ImportErrorCode::noImage,
     u"The clipboard does not contain an image. Copy an image, then choose Import from Clipboard again."},
    {ImportErrorCode::invalidImage, u"The clipboard image is incomplete or could not be decoded. Nothing was "
                                    u"imported."},
    {ImportErrorCode::changed,
     u"The clipboard changed while reading the image. Try Import from Clipboard again."},
});

// Fresh PNG bytes of the image the data holds: the codec refuses damaged data, and the new file
// carries nothing of the old one but its pixels and colour space.
std::optional<QByteArray> reencoded(const QByteArray& data)
{
    try {
        return ImageCodec::encodePNG(ImageCodec::decode(data));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

QString ImportError::messageFor(Code code)
{
    return messages.text(code);
}

QByteArray importImage(Clipboard& clipboard)
{
    const qint64 start = clipboard.changeCount();
    bool unusableData = false;
    // The clipboard holds one item; its PNG data is tried before its TIFF data.
    for (const QString& type : {pngType, tiffType}) {
        const std::optional<QByteArray> data = clipboard.data(type);
        if (!data)
            continue;
        if (std::optional<QByteArray> png = reencoded(*data)) {
            if (clipboard.changeCount() != start)
                throw ImportError(ImportError::Code::changed);
            return *std::move(png);
        }
        unusableData = true;
    }
    if (clipboard.changeCount() != start)
        throw ImportError(ImportError::Code::changed);
    throw ImportError(unusableData ? ImportError::Code::invalidImage : ImportError::Code::noImage);
}

bool copyImage(QByteArrayView data, Clipboard& clipboard, CopyKind kind)
{
    QImage image;
    QByteArray png;
    try {
        image = ImageCodec::decode(data);
        png = ImageCodec::encodePNG(image);
    } catch (const std::exception&) {
        return false;
    }
    ClipboardItem item{{pngType, png}};
    // A copy without TIFF data is still a copy: PNG is what most programs paste.
    if (const QByteArray tiff = TiffEncoder::encode(image); !tiff.isEmpty())
        item.append({tiffType, tiff});
    if (kind == CopyKind::secret)
        item.append({passwordManagerHintType, QByteArrayLiteral("secret")});
    return clipboard.write(item);
}

bool copyPrepared(const PreparedImage& image, Clipboard& clipboard)
{
    DeferredClipboardItem item{{pngType, [png = image.png] { return png; }}};
    if (!image.pixels.isNull())
        item.append({tiffType, [pixels = image.pixels] { return TiffEncoder::encode(pixels); }});
    return clipboard.writeDeferred(item);
}

} // namespace tessary::ClipboardService
