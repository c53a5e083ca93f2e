/*
 * Switches between a progress page, a failure page and the canvas for one capture. The state is
 * never stored: state() derives it from the load error, the kind of item and m_hasImage, and
 * showState brings the matching page forward. Showing the widget starts a load when the load key
 * has changed, finishLoad takes the result, and hiding it releases picture and key, so the next
 * show loads again.
 */
#include "app/viewer/ScreenshotFullImageView.h"

#include "app/media/FixtureThumbnail.h"
#include "app/viewer/ViewerPlaceholder.h"
#include "app/viewer/ZoomableImageCanvas.h"
#include "core/common/UserMessage.h"
#include "platform/common/Error.h"

#include <QHideEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedLayout>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

namespace tessary {

namespace {

QWidget* loadingPage()
{
    auto* page = new QWidget;
    auto* stack = new QVBoxLayout(page);
    stack->setSpacing(10);
    // Equal stretches above and below keep the indicator and its text centred vertically.
    stack->addStretch(1);
    auto* progress = new QProgressBar;
    // No range: an indeterminate indicator.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedWidth(160);
    stack->addWidget(progress, 0, Qt::AlignHCenter);
    auto* label = new QLabel(QStringLiteral("Loading full-resolution image\u2026"));
    label->setAlignment(Qt::AlignCenter);
    stack->addWidget(label);
    stack->addStretch(1);
    return page;
}

} // namespace

ScreenshotFullImageView::ScreenshotFullImageView(LibraryItem item, QWidget* parent)
    : QWidget(parent)
    , m_item(std::move(item))
    , m_pages(new QStackedLayout(this))
    , m_loading(loadingPage())
    , m_failure(new ViewerPlaceholder(style()->standardIcon(QStyle::SP_MessageBoxWarning),
                                      QStringLiteral("Couldn\u2019t open screenshot"), QString()))
    , m_tryAgain(new QPushButton(QStringLiteral("Try Again")))
    , m_canvas(new ZoomableImageCanvas)
{
    m_failure->addControl(m_tryAgain);
    m_pages->addWidget(m_loading);
    m_pages->addWidget(m_failure);
    m_pages->addWidget(m_canvas);
    connect(m_tryAgain, &QPushButton::clicked, this, &ScreenshotFullImageView::tryAgain);
    connect(m_canvas, &ZoomableImageCanvas::zoomChanged, this, &ScreenshotFullImageView::zoomChanged);
    m_canvas->setAccessibleName(m_item.title);

    if (m_item.isFixture()) {
        const int style = *m_item.fixtureStyle;
        const QString text = m_item.text;
        // The style and text are copied into the painter function, while palette and font are read
        // at each paint and so follow theme changes.
        m_canvas->setContent(
            [this, style, text](QPainter& painter, const QRectF& frame, const QRectF&,
                                const ImageViewportGeometry&) {
                FixtureThumbnail::paint(painter, frame, style, text, palette(), font());
            },
            QSizeF(qreal(m_item.width), qreal(m_item.height)));
    }
    showState();
}

ScreenshotFullImageView::~ScreenshotFullImageView() = default;

void ScreenshotFullImageView::setItem(const LibraryItem& item)
{
    m_item = item;
    m_canvas->setAccessibleName(m_item.title);
    // A hidden view just stores the item; showEvent compares the keys and catches up. A change of
    // title alone leaves the key as it was, so the picture stays.
    if (isVisible() && m_loadedKey != loadKey())
        load();
}

ScreenshotFullImageView::State ScreenshotFullImageView::state() const
{
    // The error is tested first and so wins over the other conditions. A sample counts as shown
    // without m_hasImage, which it never sets.
    if (m_loadError)
        return State::failed;
    if (m_item.isFixture() || m_hasImage)
        return State::shown;
    return State::loading;
}

void ScreenshotFullImageView::tryAgain()
{
    // The higher count changes loadKey, so even a retry made while hidden leads to a load at the
    // next show.
    ++m_retry;
    if (isVisible())
        load();
}

std::optional<qreal> ScreenshotFullImageView::zoom() const
{
    return m_canvas->zoom();
}

void ScreenshotFullImageView::setZoom(std::optional<qreal> zoom)
{
    m_canvas->setZoom(zoom);
}

QString ScreenshotFullImageView::loadKey() const
{
    const QString file = m_item.url ? QUrl::fromLocalFile(*m_item.url).toString() : QString();
    // After two retries the key is the file's URL followed by "-2"; without a file it is just
    // "-2".
    return file + QLatin1Char('-') + QString::number(m_retry);
}

void ScreenshotFullImageView::load()
{
    // Replacing the handle cancels the load under way; its result, if it still comes, is a cancellation.
    m_load = FullImageLoad();
    m_loadedKey = loadKey();
    m_hasImage = false;
    m_loadError.reset();
    // A sample keeps its painter function, which is set in the constructor alone and would not
    // come back after an empty image replaced it.
    if (!m_item.isFixture())
        m_canvas->setImage(QImage(), QSizeF(1, 1));
    showState();
    if (m_item.isFixture() || !m_item.url)
        return;
    m_load = FullImageDecoder::shared().loadFile(
        *m_item.url, this, [this](Outcome<QImage> outcome) { finishLoad(std::move(outcome)); });
}

void ScreenshotFullImageView::finishLoad(Outcome<QImage> outcome)
{
    if (!outcome.succeeded()) {
        try {
            // Rethrowing lets the type of the exception decide: a cancellation is dropped,
            // anything else becomes the text of the failure page.
            std::rethrow_exception(outcome.error());
        } catch (const CancelledError&) {
            // The load was replaced or released, and whoever did that has already set the state.
            return;
        } catch (...) {
            m_loadError = currentUserMessage();
        }
        m_failure->setDescription(*m_loadError);
        showState();
        return;
    }
    QImage image = std::move(outcome).value();
    // The library's recorded size decides the layout; a capture without one shows the decoded size.
    QSizeF sourceSize(qreal(m_item.width), qreal(m_item.height));
    // QSizeF counts as empty when either side is zero or less, so a recorded 0 × 900 also falls
    // back to the decoded size.
    if (sourceSize.isEmpty())
        sourceSize = image.size();
    m_canvas->setImage(image, sourceSize);
    m_hasImage = true;
    showState();
}

void ScreenshotFullImageView::release()
{
    m_load = FullImageLoad();
    // Without a key the next showEvent finds a difference and loads. An earlier load error stays
    // until that load clears it.
    m_loadedKey.reset();
    // False for a sample, whose drawing therefore survives being hidden.
    if (m_hasImage) {
        m_hasImage = false;
        m_canvas->setImage(QImage(), QSizeF(1, 1));
    }
}

void ScreenshotFullImageView::showState()
{
    const State now = state();
    QWidget* page = now == State::failed ? m_failure : now == State::shown ? m_canvas : m_loading;
    if (m_pages->currentWidget() != page)
        m_pages->setCurrentWidget(page);
    // Sent on every call, even if the state is the same as before, so receivers must cope with
    // repeats.
    emit stateChanged(now);
}

void ScreenshotFullImageView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // After a minimised window is restored the key still matches, and the picture is kept.
    if (m_loadedKey != loadKey())
        load();
}

// A window minimised only hides spontaneously; the pane going away is not spontaneous.
void ScreenshotFullImageView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous()) {
        release();
        showState();
    }
}

} // namespace tessary
