/*
 * Shows an image or drawn content in a scrolling area above a bar of zoom controls. Buttons, menu,
 * wheel and pinch all end in setZoom, which stores the requested zoom, hands it to the area and
 * announces it. The zoom in effect travels the other way: takeGeometry reads it back from the area
 * and refreshes the label and buttons. The two are kept apart because a fit has no requested
 * number, yet still has a zoom to display and step from.
 */
#include "app/viewer/ZoomableImageCanvas.h"

#include "app/viewer/CanvasImageRenderer.h"
#include "app/widgets/WidgetStyle.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessary {

ZoomableImageCanvas::ZoomableImageCanvas(QWidget* parent)
    : QWidget(parent)
    , m_area(new ImageCanvasArea)
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(m_area, 1);
    stack->addWidget(sunkenDivider(QFrame::HLine));
    stack->addWidget(buildControls());

    connect(m_area, &ImageCanvasArea::geometryChanged, this, &ZoomableImageCanvas::takeGeometry);
    connect(m_area, &ImageCanvasArea::wheelZoomRequested, this, &ZoomableImageCanvas::stepZoom);
    connect(m_area, &ImageCanvasArea::pinchChanged, this, &ZoomableImageCanvas::pinch);
    // Clearing the start makes the next pinch take its own from the zoom in effect by then.
    connect(m_area, &ImageCanvasArea::pinchFinished, this, [this] { m_pinchStart.reset(); });
    // Sets the first label and button states. It must follow buildControls, which creates the
    // buttons it writes to.
    takeGeometry();
}

ZoomableImageCanvas::~ZoomableImageCanvas() = default;

QWidget* ZoomableImageCanvas::buildControls()
{
    auto* bar = new QWidget;
    bar->setBackgroundRole(QPalette::Window);
    bar->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(10);

    m_zoomOut = new QToolButton;
    m_zoomOut->setText(QStringLiteral("−"));
    m_zoomOut->setAccessibleName(QStringLiteral("Zoom out"));
    connect(m_zoomOut, &QToolButton::clicked, this, [this] { stepZoom(ZoomStep::out); });

    m_zoomLevel = new QToolButton;
    m_zoomLevel->setAccessibleName(QStringLiteral("Zoom level"));
    m_zoomLevel->setPopupMode(QToolButton::InstantPopup);
    m_zoomLevel->setMinimumWidth(80);
    // Fixed-pitch digits keep the bar from shifting as the percentage changes.
    m_zoomLevel->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // setMenu does not take ownership, so the button is made the menu's parent to have it deleted
    // along.
    auto* menu = new QMenu(m_zoomLevel);
    menu->addAction(QStringLiteral("Fit to Window"), this, [this] { setZoom(std::nullopt); });
    menu->addSeparator();
    // Each action captures its own percentage by value; 50, for example, would request a zoom of
    // 0.5.
    for (int percentage : zoomMenuPercentages)
        menu->addAction(QString::number(percentage) + QLatin1Char('%'), this,
                        [this, percentage] { setZoom(percentage / 100.0); });
    m_zoomLevel->setMenu(menu);

    m_zoomIn = new QToolButton;
    m_zoomIn->setText(QStringLiteral("+"));
    m_zoomIn->setAccessibleName(QStringLiteral("Zoom in"));
    connect(m_zoomIn, &QToolButton::clicked, this, [this] { stepZoom(ZoomStep::in); });

    auto* separator = sunkenDivider(QFrame::VLine);
    separator->setFixedHeight(16);

    auto* fit = new QPushButton(QStringLiteral("Fit"));
    fit->setToolTip(QStringLiteral("Fit the whole image in the window"));
    connect(fit, &QPushButton::clicked, this, [this] { setZoom(std::nullopt); });
    auto* actualSize = new QPushButton(QStringLiteral("100%"));
    actualSize->setToolTip(QStringLiteral("One image pixel per display pixel"));
    connect(actualSize, &QPushButton::clicked, this, [this] { setZoom(1.0); });

    auto* hint = new QLabel(QStringLiteral("Scroll to pan · Ctrl+scroll or pinch to zoom"));
    hint->setForegroundRole(QPalette::PlaceholderText);
    QFont caption = hint->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    hint->setFont(caption);

    // The casts give the braced list a single element type, which the loop needs to deduce it.
    for (QWidget* item : {static_cast<QWidget*>(m_zoomOut), static_cast<QWidget*>(m_zoomLevel),
                          static_cast<QWidget*>(m_zoomIn), static_cast<QWidget*>(separator),
                          static_cast<QWidget*>(fit), static_cast<QWidget*>(actualSize)})
        row->addWidget(item, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(hint, 0, Qt::AlignVCenter);
    return bar;
}

void ZoomableImageCanvas::setImage(const QImage& image, QSizeF sourceSize)
{
    // Until setContentPainter replaces it, the area's painter may still hold the deleted renderer,
    // so nothing may paint between these steps. Deleting it also drops its levelReady connection.
    delete m_renderer;
    m_renderer = new CanvasImageRenderer(image, this);
    connect(m_renderer, &CanvasImageRenderer::levelReady, m_area->viewport(), qOverload<>(&QWidget::update));
    // The painter captures this pointer rather than the member, so it stays tied to the renderer
    // it was made for.
    CanvasImageRenderer* renderer = m_renderer;
    m_area->setContentPainter([renderer](QPainter& painter, const QRectF& frame, const QRectF& exposed,
                                         const ImageViewportGeometry& geometry) {
        renderer->paint(painter, frame, exposed, geometry);
    });
    m_area->setSourceSize(sourceSize);
}

void ZoomableImageCanvas::setContent(CanvasContentPainter painter, QSizeF sourceSize)
{
    delete m_renderer;
    // Clearing the pointer keeps the next setImage or setContent from deleting the same renderer
    // twice.
    m_renderer = nullptr;
    m_area->setContentPainter(std::move(painter));
    m_area->setSourceSize(sourceSize);
}

void ZoomableImageCanvas::setZoom(std::optional<qreal> zoom)
{
    // Setting the same zoom again emits nothing, so a host may write back the value it was just
    // told. Fit never equals a number: going from fit to 1.0 is a change even when the fitted zoom
    // is already 1.0.
    if (zoom == m_zoom)
        return;
    m_zoom = zoom;
    // The area must have the new zoom before takeGeometry reads the result from it.
    m_area->setRequestedZoom(zoom);
    // The label's fit prefix follows the zoom even when the geometry stays the same.
    takeGeometry();
    emit zoomChanged(zoom);
}

void ZoomableImageCanvas::stepZoom(ZoomStep direction)
{
    // Steps start from the zoom on screen, not the requested one, so they also work from fit,
    // where no number was requested.
    setZoom(steppedZoom(m_effectiveZoom, direction));
}

QString ZoomableImageCanvas::zoomLabel() const
{
    return zoomLabelText(m_effectiveZoom, !m_zoom.has_value());
}

void ZoomableImageCanvas::takeGeometry()
{
    m_effectiveZoom = m_area->viewportGeometry().zoom();
    m_zoomLevel->setText(zoomLabel());
    // Each button is disabled once the zoom in effect reaches its limit.
    m_zoomOut->setEnabled(m_effectiveZoom > ImageViewportGeometry::minimumZoom);
    m_zoomIn->setEnabled(m_effectiveZoom < ImageViewportGeometry::maximumZoom);
}

// A pinch begun while fitted starts from the fitted zoom, so it does not jump.
void ZoomableImageCanvas::pinch(qreal magnification)
{
    // Taken once and kept until the pinch finishes, so every change is worked out from the same
    // start and not from the zoom the previous change set.
    if (!m_pinchStart)
        m_pinchStart = m_area->viewportGeometry().zoom();
    setZoom(pinchedZoom(magnification, m_pinchStart));
}

} // namespace tessary
