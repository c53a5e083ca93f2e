#include "core/editing/ImageRenderer.h"

#include "core/common/Graphemes.h"
#include "core/editing/ImageEditError.h"
#include "core/image/ImageCodec.h"
#include "core/image/ImageCodecError.h"

#include <QColor>
#include <QColorSpace>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <QScopeGuard>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessary::ImageRenderer {

namespace {

// Liberation Sans has the metrics of Helvetica (fonts-liberation2).
const QString kMarkFontFamily = QStringLiteral("Liberation Sans");
constexpr qsizetype kLongestText = 500;
// 72 dots per inch, so that a point of the font is one pixel of the bitmap.
constexpr int kDotsPerMeter = 2835;

const QColor& markColour()
{
    static const QColor colour = QColor::fromRgbF(0.95f, 0.20f, 0.12f, 1.0f);
    return colour;
}

bool isFinite(QPointF point)
{
    return std::isfinite(point.x()) && std::isfinite(point.y());
}

[[noreturn]] void invalidGeometry()
{
    throw ImageEditError(ImageEditError::Code::invalidGeometry);
}

// Whether every pixel of a 32-bit image with alpha in its top byte is opaque.
bool isOpaque(const QImage& image)
{
    const auto width = size_t(image.width());
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
        quint32 all = ~0u;
        for (size_t x = 0; x < width; ++x)
            all &= row[x];
        if (qFromLittleEndian(all) >> 24 != 0xff)
            return false;
    }
    return true;
}

// The decoded picture as the working bitmap: 8-bit RGBA with premultiplied alpha, in sRGB.
QImage workingBitmap(QByteArrayView imageBytes)
{
    QImage source = ImageCodec::decodeForDrawing(imageBytes);
    const QColorSpace srgb(QColorSpace::SRgb);
    if (source.colorSpace().isValid() && source.colorSpace() != srgb)
        source.convertToColorSpace(srgb);
    const QSize size = source.size();
    QImage bitmap;
    // Premultiplying an opaque pixel leaves it as it is, so an opaque picture with four channels (a
    // screenshot, an earlier edit) is taken over without touching a pixel.
    const bool opaque = source.format() == QImage::Format_RGBX8888 ||
                        (source.format() == QImage::Format_RGBA8888 && isOpaque(source));
    if (opaque && source.reinterpretAsFormat(QImage::Format_RGBA8888_Premultiplied))
        bitmap = std::move(source);
    else
        bitmap = source.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (bitmap.isNull() || bitmap.size() != size)
        throw ImageCodecError(ImageCodecError::Code::encodingFailed);
    bitmap.setColorSpace(srgb);
    bitmap.setDotsPerMeterX(kDotsPerMeter);
    bitmap.setDotsPerMeterY(kDotsPerMeter);
    return bitmap;
}

// The finished bitmap as a PNG. Marks drawn over an opaque picture leave it opaque, and then its
// premultiplied pixels are already the straight ones the PNG stores: they are written as they are,
// without a pass that would divide every pixel by its alpha.
QByteArray encodedPNG(QImage bitmap)
{
    if (isOpaque(bitmap))
        bitmap.reinterpretAsFormat(QImage::Format_RGBA8888);
    return ImageCodec::encodePNG(bitmap);
}

void drawMark(QPainter& painter, const ImageAnnotation& mark, QSize size, double s)
{
    const QColor& colour = markColour();
    switch (mark.kind) {
    case ImageAnnotation::Kind::rectangle: {
        const std::optional<QRect> clipped = clippedRect(mark.rect(), size);
        if (!clipped)
            invalidGeometry();
        const QRectF outline = QRectF(*clipped).adjusted(s / 2, s / 2, -s / 2, -s / 2);
        if (outline.width() <= 0 || outline.height() <= 0) {
            // Narrower than the line: the outline would fill it and spill over, so fill it instead.
            painter.fillRect(QRectF(*clipped), colour);
            return;
        }
        painter.setPen(QPen(colour, s, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(outline);
        return;
    }
    case ImageAnnotation::Kind::text: {
        const QFont font = markFont(s);
        const QString text = Graphemes::prefix(mark.text, kLongestText);
        if (text.isEmpty())
            return;
        painter.setFont(font);
        painter.setPen(colour);
        const double ascent = QFontMetricsF(font, painter.device()).ascent();
        painter.drawText(QPointF(mark.start.x(), mark.start.y() + ascent), text);
        return;
    }
    case ImageAnnotation::Kind::redact: {
        const std::optional<QRect> clipped = clippedRect(mark.rect(), size);
        if (!clipped)
            invalidGeometry();
        // Every covered pixel becomes opaque black, edges included: no smoothing, no blending.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(*clipped, QColor(0, 0, 0, 255));
        return;
    }
    case ImageAnnotation::Kind::arrow: {
        const QPointF start = mark.start;
        const QPointF end = mark.end;
        const double angle = std::atan2(end.y() - start.y(), end.x() - start.x());
        const double head = 4 * s;
        constexpr double halfAngle = std::numbers::pi / 6;
        painter.setPen(QPen(colour, s, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        painter.drawLine(start, end);
        const QPolygonF triangle{
            end,
            end - head * QPointF(std::cos(angle - halfAngle), std::sin(angle - halfAngle)),
            end - head * QPointF(std::cos(angle + halfAngle), std::sin(angle + halfAngle)),
        };
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawPolygon(triangle, Qt::WindingFill);
        return;
    }
    }
}

} // namespace

double markScale(QSize imageSize)
{
    return std::max(double(std::max(imageSize.width(), imageSize.height())) / 350.0, 3.0);
}

std::optional<QRect> clippedRect(const QRectF& rect, QSize imageSize)
{
    const double left = std::max(rect.left(), 0.0);
    const double top = std::max(rect.top(), 0.0);
    const double right = std::min(rect.right(), double(imageSize.width()));
    const double bottom = std::min(rect.bottom(), double(imageSize.height()));
    // Also false for NaN.
    if (!(left <= right && top <= bottom))
        return std::nullopt;
    const int x0 = int(std::floor(left));
    const int y0 = int(std::floor(top));
    const int x1 = int(std::ceil(right));
    const int y1 = int(std::ceil(bottom));
    if (x1 <= x0 || y1 <= y0)
        return std::nullopt;
    return QRect(x0, y0, x1 - x0, y1 - y0);
}

QFont markFont(double scale)
{
    QFont font(kMarkFontFamily);
    font.setBold(true);
    font.setPointSizeF(6 * scale);
    return font;
}

Rendered renderWithSize(QByteArrayView imageBytes, const ImageEditRecipe& recipe)
{
    QImage bitmap = workingBitmap(imageBytes);
    const QSize size = bitmap.size();

    if (!recipe.annotations.isEmpty()) {
        const double s = markScale(size);
        QPainter painter(&bitmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        for (const ImageAnnotation& mark : recipe.annotations) {
            if (!isFinite(mark.start) || !isFinite(mark.end))
                invalidGeometry();
            // Nothing one mark sets reaches the next, even when the mark fails.
            painter.save();
            const auto restore = qScopeGuard([&] { painter.restore(); });
            drawMark(painter, mark, size, s);
        }
    }

    if (!recipe.crop)
        return {encodedPNG(std::move(bitmap)), size};

    const QRectF crop = *recipe.crop;
    if (!std::isfinite(crop.x()) || !std::isfinite(crop.y()) || !std::isfinite(crop.width()) ||
        !std::isfinite(crop.height()))
        invalidGeometry();
    const std::optional<QRect> kept = clippedRect(crop.normalized(), size);
    if (!kept)
        invalidGeometry();
    QImage cut = bitmap.copy(*kept);
    if (cut.isNull())
        invalidGeometry();
    const QSize cutSize = cut.size();
    return {encodedPNG(std::move(cut)), cutSize};
}

QByteArray render(QByteArrayView imageBytes, const ImageEditRecipe& recipe)
{
    return renderWithSize(imageBytes, recipe).png;
}

QByteArray renderEditedPNG(QByteArrayView imageBytes, const ImageEditRecipe& recipe)
{
    return render(imageBytes, recipe);
}

} // namespace tessary::ImageRenderer
