/*
 * Draws the two frameless windows of a region recording: the outline, and the bar that holds the
 * symbol, the timer and the Stop button. Both take their flags from recordingOverlayWindowFlags
 * and their focus settings from commonSetUp. Each sets its mask when it is resized, so the
 * window's shape follows what its paintEvent draws.
 */
#include "app/recording/RecordingOverlayPanels.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegion>

namespace tessary {

namespace {

const QColor systemRed(255, 59, 48);
constexpr qreal barRadius = 10;

// The recording symbol: a filled dot in a ring.
class RecordingSymbol : public QWidget {
public:
    explicit RecordingSymbol(QWidget* parent)
        : QWidget(parent)
    {
        setAccessibleName(QStringLiteral("Recording"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The pen reaches 0.75 pixels past the ellipse, so the inset of 1 keeps the ring from
        // being cut off. In the bar's 18-pixel square the ring is 16 across and the dot 10.
        const QRectF bounds = QRectF(rect()).adjusted(1, 1, -1, -1);
        painter.setPen(QPen(systemRed, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(bounds);
        painter.setPen(Qt::NoPen);
        painter.setBrush(systemRed);
        painter.drawEllipse(bounds.adjusted(3, 3, -3, -3));
    }
};

void commonSetUp(QWidget* window)
{
    // Without this, showing the overlay could activate it and take the keyboard from the program
    // being recorded.
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setFocusPolicy(Qt::NoFocus);
}

} // namespace

Qt::WindowFlags recordingOverlayWindowFlags()
{
    return Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::BypassWindowManagerHint |
           Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint;
}

RecordingBorderView::RecordingBorderView()
    : QWidget(nullptr, recordingOverlayWindowFlags() | Qt::WindowTransparentForInput)
{
    commonSetUp(this);
    setWindowTitle(QStringLiteral("Recording outline"));
}

void RecordingBorderView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(QPen(systemRed, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    // A 2-pixel pen is centred on its path, so a rectangle inset by 1 paints exactly the band that
    // resizeEvent leaves in the mask. The pen width, this inset and the mask's 2 must change
    // together.
    painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}

void RecordingBorderView::resizeEvent(QResizeEvent*)
{
    // Only the 2-pixel band at the edge is the window, so the recorded area shows through even where no
    // compositor draws transparency.
    const QRect outer = rect();
    setMask(QRegion(outer).subtracted(QRegion(outer.adjusted(2, 2, -2, -2))));
}

RecordingControlsBar::RecordingControlsBar()
    : QWidget(nullptr, recordingOverlayWindowFlags())
{
    commonSetUp(this);
    setWindowTitle(QStringLiteral("Recording controls"));
    // The same numbers as barWidth and barHeight in RecordingOverlayLayout, which finds the place
    // for the bar; change them together. The children sit at fixed positions: the button ends at
    // 98 + 142 = 240, leaving 12 on the right, as the symbol does on the left.
    setFixedSize(252, 48);
    QPalette hud = palette();
    hud.setColor(QPalette::Window, QColor(40, 40, 42));
    hud.setColor(QPalette::WindowText, QColor(245, 245, 247));
    setPalette(hud);

    auto* symbol = new RecordingSymbol(this);
    symbol->setGeometry(12, 15, 18, 18);

    m_timer = new QLabel(QStringLiteral("0:00"), this);
    m_timer->setGeometry(38, 14, 56, 20);
    m_timer->setTextFormat(Qt::PlainText);
    m_timer->setAccessibleName(QStringLiteral("Recording duration"));
    QFont timerFont = m_timer->font();
    timerFont.setPixelSize(13);
    timerFont.setWeight(QFont::Medium);
    timerFont.setStyleHint(QFont::SansSerif);
    m_timer->setFont(timerFont);

    m_stop = new QPushButton(QString(kStop), this);
    m_stop->setGeometry(98, 8, 142, 32);
    m_stop->setFocusPolicy(Qt::NoFocus);
    m_stop->setAutoDefault(false);
    m_stop->setToolTip(QStringLiteral("Stop recording and save the video to your library"));
    m_stop->setAccessibleDescription(QStringLiteral("Stop recording and save the video to your library"));
}

void RecordingControlsBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Window));
    painter.drawRoundedRect(QRectF(rect()), barRadius, barRadius);
}

void RecordingControlsBar::resizeEvent(QResizeEvent*)
{
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), barRadius, barRadius);
    // A QRegion holds whole pixels only, so the curves are flattened to a polygon and rounded. The
    // radius is the one paintEvent uses, which keeps the painted corners and the window's shape
    // together.
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

} // namespace tessary
