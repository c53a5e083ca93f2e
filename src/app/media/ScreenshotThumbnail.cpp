/*
 * Shows one library item as drawn art, a thumbnail or a placeholder, and ties loading to
 * visibility. Both setItem() and showEvent() lead to load(), which asks the cache for the file
 * that source() names; the callback stores the image and schedules a repaint. paintEvent() then
 * picks what to draw from the item and m_thumbnail. Hiding gives up the request and the image, so
 * each appearance asks the cache again.
 */
#include "app/media/ScreenshotThumbnail.h"

#include "app/media/FixtureThumbnail.h"
#include "app/media/ThumbnailCache.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tessary {

namespace {

// A small framed landscape, the placeholder's sign for a picture still to come.
void drawPhotoSymbol(QPainter& painter, const QPointF& centre, const QColor& colour)
{
    const QRectF frame(centre.x() - 14, centre.y() - 11, 28, 22);
    painter.setPen(QPen(colour, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(frame, 3, 3);
    QPainterPath hills;
    hills.moveTo(frame.left() + 3, frame.bottom() - 3);
    hills.lineTo(frame.left() + 11, frame.top() + 10);
    hills.lineTo(frame.left() + 17, frame.bottom() - 7);
    hills.lineTo(frame.left() + 20, frame.top() + 13);
    hills.lineTo(frame.right() - 3, frame.bottom() - 3);
    hills.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawPath(hills);
    painter.drawEllipse(QPointF(frame.right() - 7, frame.top() + 6), 2.5, 2.5);
}

} // namespace

ScreenshotThumbnail::ScreenshotThumbnail(QWidget* parent)
    : ScreenshotThumbnail(ThumbnailCache::shared(), parent)
{}

ScreenshotThumbnail::ScreenshotThumbnail(ThumbnailCache& cache, QWidget* parent)
    : QWidget(parent)
    , m_cache(cache)
    , m_fixture(new FixtureThumbnail(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_fixture);
    m_fixture->hide();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

ScreenshotThumbnail::~ScreenshotThumbnail() = default;

void ScreenshotThumbnail::setItem(const LibraryItem& item)
{
    // Read before m_item changes, since source() is worked out from it. Setting an item with the
    // same file keeps the image and any load under way.
    const std::optional<QString> previous = source();
    const bool wasFixture = m_item.isFixture();
    m_item = item;
    if (m_item.isFixture())
        m_fixture->setFixture(*m_item.fixtureStyle, m_item.text);
    if (m_item.isFixture() != wasFixture)
        m_fixture->setVisible(m_item.isFixture());
    // A changed file shows the placeholder until its own thumbnail arrives; a
    // result of the old load is dropped with its request.
    if (source() != previous) {
        m_request.cancel();
        m_thumbnail = QImage();
        if (isVisible())
            load();
        update();
    }
}

ScreenshotThumbnail::Shows ScreenshotThumbnail::shows() const
{
    if (m_item.isFixture())
        return Shows::fixture;
    return m_thumbnail.isNull() ? Shows::placeholder : Shows::thumbnail;
}

std::optional<QString> ScreenshotThumbnail::source() const
{
    if (m_item.isFixture())
        return std::nullopt;
    if (m_item.isVideo())
        return m_item.posterURL.toOptional();
    return m_item.url ? std::optional(m_item.url->toString()) : std::nullopt;
}

void ScreenshotThumbnail::load()
{
    // Comes before the early return, so an item without a file leaves no earlier request waiting.
    m_request.cancel();
    const std::optional<QString> file = source();
    if (!file)
        return;
    // A cached image runs the callback inside this call, before m_request is assigned. Capturing
    // this relies on m_request being a member: it is destroyed with the widget, which cancels the
    // callback. A null image from a failed decode leaves the placeholder.
    m_request = m_cache.thumbnail(*file, [this](QImage image) {
        m_thumbnail = std::move(image);
        update();
    });
}

void ScreenshotThumbnail::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    load();
}

void ScreenshotThumbnail::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Off screen the view holds no image; the cache keeps it for the next
    // appearance.
    m_request.cancel();
    m_thumbnail = QImage();
}

void ScreenshotThumbnail::paintEvent(QPaintEvent*)
{
    if (m_item.isFixture())
        return; // the drawn art covers the widget
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!m_thumbnail.isNull()) {
        painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.04f));
        // Fitted inside, never cropped, centred.
        const QSizeF fitted = QSizeF(m_thumbnail.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        // A 640 × 360 thumbnail in a 320 × 200 widget is fitted to 320 × 180 and starts at (0,
        // 10).
        const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2),
                            fitted);
        painter.drawImage(target, m_thumbnail);
        return;
    }
    // Tints of the text colour, so the placeholder follows the palette.
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.1f);
    painter.fillRect(rect(), fill);
    QColor symbol = palette().color(QPalette::WindowText);
    symbol.setAlphaF(0.35f);
    drawPhotoSymbol(painter, QRectF(rect()).center(), symbol);
}

} // namespace tessary
