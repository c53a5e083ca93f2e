/*
 * Builds and paints the frameless window of the preview. The constructor asks the controller for
 * its variant once and lays out either the capture form, with thumbnail, status and buttons, or
 * the short protected form. Button clicks are wired straight to the controller's methods, and its
 * copiedChanged signal brings the status labels up to date. Enter and leave events are passed on
 * only while this panel is the one the controller holds, as a replaced panel lives on until its
 * deferred deletion.
 */
#include "app/capture/CapturePreviewPanel.h"

#include "app/capture/CapturePreviewController.h"
#include "app/widgets/WidgetStyle.h"
#include "platform/WindowList.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessary {

namespace {

constexpr qreal panelRadius = 13;
constexpr qreal thumbnailRadius = 7;

// Lightness runs from 0 to 255, so a window colour of (45, 45, 45) gives 45 and counts as dark.
bool isDark(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

// The application's accent colour for this palette's appearance.
QColor accentColor(const QPalette& palette)
{
    return isDark(palette) ? QColor::fromRgbF(0.54f, 0.80f, 0.69f) : QColor::fromRgbF(0.16f, 0.42f, 0.33f);
}

QLabel* hintLabel(const QString& text, qreal fontFactor, QWidget* parent)
{
    QLabel* label = placeholderLabel(text, parent);
    label->setFont(scaledFont(parent->font(), fontFactor));
    return label;
}

// Buttons of the small control size, which never take the focus.
QPushButton* smallButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFont(scaledFont(parent->font(), 0.9));
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// The capture scaled to fit its room on a faint backdrop with rounded corners, and the close button
// over its top-right corner. Without an image only the close button remains.
class Thumbnail final : public QWidget {
public:
    // The image is null when the capture could not be decoded; the button is a child widget, so it
    // stays usable where paintEvent draws nothing.
    Thumbnail(const QImage& image, QWidget* parent)
        : QWidget(parent)
        , m_image(image)
        , m_close(new QToolButton(this))
    {
        m_close->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
        m_close->setAutoRaise(true);
        m_close->setFocusPolicy(Qt::NoFocus);
        m_close->setAccessibleName(QStringLiteral("Dismiss capture preview"));
        // With no image the height is just the button and its padding: a button 24 high makes a
        // strip of 24 + 2 * 5 = 34.
        if (m_image.isNull())
            setFixedHeight(m_close->sizeHint().height() + 2 * closePadding);
        else
            setFixedHeight(CapturePreviewController::thumbnailSize.height());
    }

    QToolButton* closeButton() const { return m_close; }

protected:
    // The button is in no layout, so each resize has to place it: 24 wide in a width of 324, it
    // lands at x = 324 - 24 - 5 = 295.
    void resizeEvent(QResizeEvent*) override
    {
        const QSize button = m_close->sizeHint();
        m_close->setGeometry(width() - button.width() - closePadding, closePadding, button.width(),
                             button.height());
    }

    void paintEvent(QPaintEvent*) override
    {
        if (m_image.isNull())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), thumbnailRadius, thumbnailRadius);
        // Set before the fill and the image, so that both are cut to the rounded corners.
        painter.setClipPath(clip);
        painter.fillRect(rect(), QColor(0, 0, 0, qRound(0.06 * 255)));
        // A 583 x 328 thumbnail in the 324 x 164 room is fitted to 291 x 164 and starts at x =
        // (324 - 291) / 2 = 16, with the backdrop showing on both sides.
        const QSize fitted = m_image.size().scaled(size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        painter.drawImage(target, m_image);
    }

private:
    static constexpr int closePadding = 5;
    QImage m_image;
    QToolButton* m_close;
};

} // namespace

// The window has no parent and does not own the controller; the QPointer turns null if the
// controller goes first. The controller's variant must already be set, as the layout is chosen
// here and not changed later.
CapturePreviewPanel::CapturePreviewPanel(CapturePreviewController& controller)
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
    , m_controller(&controller)
{
    // Shown over the frontmost program without taking its focus or activating this one.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Asks an X11 window manager to treat the window as a notification.
    setAttribute(Qt::WA_X11NetWmWindowTypeNotification);
    // Lets the desktop show through the corners outside the rounded shape and through the 0.94
    // alpha of the fill.
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    if (controller.variant() == CapturePreviewController::Variant::protectedCapture) {
        setFixedSize(CapturePreviewController::protectedSize);
        buildProtected();
    } else {
        setFixedSize(CapturePreviewController::captureSize);
        // Remembered here because the controller's variant may have moved on while this panel
        // still gets events.
        m_capture = true;
        buildCapture();
    }
}

void CapturePreviewPanel::buildCapture()
{
    CapturePreviewController* controller = m_controller;
    auto* column = new QVBoxLayout(this);
    // Two margins of 14 leave 352 - 28 = 324 for the content, the width that thumbnailSize counts
    // on.
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);

    auto* thumbnail = new Thumbnail(controller->thumbnail(), this);
    connect(thumbnail->closeButton(), &QToolButton::clicked, controller, &CapturePreviewController::close);
    column->addWidget(thumbnail);

    auto* status = new QHBoxLayout;
    status->setSpacing(6);
    m_statusSymbol = new QLabel(this);
    m_statusTitle = new QLabel(this);
    // The accent goes into each label's own palette, so the hints and buttons keep the panel's
    // colours.
    for (QLabel* label : {m_statusSymbol, m_statusTitle}) {
        label->setFont(scaledFont(font(), 1.1, true));
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, accentColor(palette));
        label->setPalette(palette);
    }
    status->addWidget(m_statusSymbol);
    status->addWidget(m_statusTitle, 1);
    column->addLayout(status);

    m_hint = hintLabel({}, 0.85, this);
    column->addWidget(m_hint);

    auto* firstRow = new QHBoxLayout;
    QPushButton* copy = smallButton(QStringLiteral("Copy"), this);
    QPushButton* reveal = smallButton(QStringLiteral("Reveal"), this);
    QPushButton* openLibrary = smallButton(QStringLiteral("Open Library"), this);
    firstRow->addWidget(copy);
    firstRow->addWidget(reveal);
    firstRow->addStretch(1);
    firstRow->addWidget(openLibrary);
    column->addLayout(firstRow);

    auto* secondRow = new QHBoxLayout;
    QPushButton* edit = smallButton(QStringLiteral("Edit\u2026"), this);
    QPushButton* trash = smallButton(QStringLiteral("Move to Trash"), this);
    secondRow->addWidget(edit);
    secondRow->addWidget(trash);
    secondRow->addStretch(1);
    column->addLayout(secondRow);

    column->addWidget(hintLabel(QStringLiteral("Local OCR runs in the background"), 0.8, this));
    // Takes up the height the rows leave free in the fixed size, which keeps them together at the
    // top.
    column->addStretch(1);

    connect(copy, &QPushButton::clicked, controller, &CapturePreviewController::copy);
    connect(reveal, &QPushButton::clicked, controller, &CapturePreviewController::reveal);
    connect(openLibrary, &QPushButton::clicked, controller, &CapturePreviewController::openLibrary);
    connect(edit, &QPushButton::clicked, controller, &CapturePreviewController::edit);
    connect(trash, &QPushButton::clicked, controller, &CapturePreviewController::moveToTrash);
    // With the panel as the receiver, Qt drops the connection when the panel is deleted.
    connect(controller, &CapturePreviewController::copiedChanged, this, &CapturePreviewPanel::showStatus);
    // Called once by hand, since copiedChanged is emitted only by a later Copy.
    showStatus();
}

// Leaves the status labels null: in this variant showStatus is neither called nor connected, so
// nothing may use them.
void CapturePreviewPanel::buildProtected()
{
    CapturePreviewController* controller = m_controller;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    // Paired with the stretch at the end, it centres the rows vertically in the panel's fixed
    // height of 160.
    column->addStretch(1);

    auto* title = new QHBoxLayout;
    title->setSpacing(6);
    auto* symbol = new QLabel(this);
    const QIcon lock = QIcon::fromTheme(QStringLiteral("security-high"));
    symbol->setPixmap(lock.pixmap(16, 16));
    // Without an icon theme the title stands alone rather than after a gap.
    symbol->setVisible(!lock.isNull());
    auto* label = new QLabel(QStringLiteral("Saved to Protected"), this);
    label->setFont(scaledFont(font(), 1.1, true));
    title->addWidget(symbol);
    title->addWidget(label, 1);
    column->addLayout(title);

    column->addWidget(hintLabel(QStringLiteral("Not copied to clipboard"), 0.85, this));

    auto* row = new QHBoxLayout;
    QPushButton* view = smallButton(QStringLiteral("View screenshot"), this);
    QPushButton* dismiss = smallButton(QStringLiteral("Dismiss"), this);
    row->addWidget(view);
    row->addStretch(1);
    row->addWidget(dismiss);
    column->addLayout(row);
    column->addStretch(1);

    connect(view, &QPushButton::clicked, controller, &CapturePreviewController::viewScreenshot);
    connect(dismiss, &QPushButton::clicked, controller, &CapturePreviewController::close);
}

void CapturePreviewPanel::showStatus()
{
    if (!m_controller)
        return;
    const bool copied = m_controller->isCopied();
    // A filled check for a capture on the clipboard, an outlined one for a capture that is only saved.
    m_statusSymbol->setText(copied ? QStringLiteral("\u2714") : QStringLiteral("\u2713"));
    m_statusTitle->setText(m_controller->statusTitle());
    m_hint->setText(m_controller->hint());
}

// winId() creates the native window if there is none yet, so the window list has an id to work
// with before the panel appears.
void CapturePreviewPanel::showEvent(QShowEvent* event)
{
    // A floating panel, not a window of its own to switch to. Sent before the window is mapped, and again
    // after a capture has withdrawn and shown it.
    if (m_controller)
        m_controller->windows().leaveOutOfTaskbar(WindowId(winId()));
    QWidget::showEvent(event);
}

void CapturePreviewPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen 1 wide straddles its path, so the half pixel inset keeps the outline inside the
    // widget: at a width of 352 the path runs from 0.5 to 351.5.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor material = palette().color(QPalette::Window);
    material.setAlphaF(0.94f);
    QColor outline = palette().color(QPalette::Mid);
    outline.setAlphaF(0.5f);
    // Only the capture preview is outlined.
    painter.setPen(m_capture ? QPen(outline, 1) : QPen(Qt::NoPen));
    painter.setBrush(material);
    painter.drawRoundedRect(area, panelRadius, panelRadius);
}

bool CapturePreviewPanel::isCurrent() const
{
    // A replaced panel may still see the pointer leave; that must not restart its successor's delay.
    return m_capture && m_controller && m_controller->panel() == this;
}

void CapturePreviewPanel::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    if (isCurrent())
        m_controller->hoverChanged(true);
}

void CapturePreviewPanel::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    if (isCurrent())
        m_controller->hoverChanged(false);
}

} // namespace tessary
