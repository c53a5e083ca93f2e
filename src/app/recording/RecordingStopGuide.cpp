/*
 * Paints a fixed-size card that shows how to end a recording from the system tray: a mock tray
 * item with its caption on top, two numbered steps below it, and an arrow rising from a mock menu
 * command towards the item. Everything is drawn in one paint pass from the palette and font
 * current at that moment. The layout runs top down: the item's measured text gives its height, and
 * that height gives the top of the second row. The drawing helpers change the painter's pen and
 * brush without restoring them, so the code after them sets its own.
 */
#include "app/recording/RecordingStopGuide.h"

#include "app/widgets/AppAccentColor.h"
#include "app/widgets/WidgetStyle.h"

#include <QPainter>
#include <QPainterPath>

namespace tessary {

namespace {

constexpr qreal guidePadding = 14;
constexpr qreal guideRowSpacing = 12;

// Fills through a path, which ignores the painter's pen and brush, so no outline appears and both
// stay as they were.
void fillRounded(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, fill);
}

void strokeRounded(QPainter& painter, const QRectF& rect, qreal radius, const QColor& colour, qreal width)
{
    painter.setPen(QPen(colour, width));
    painter.setBrush(Qt::NoBrush);
    // The pen is centred on the line it follows, so half its width is taken off each side to keep
    // the stroke inside rect. At width 2 the line runs 1 inside the edge.
    const qreal inset = width / 2;
    painter.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), radius, radius);
}

// The recording symbol: a dot in a ring, in a square of the given side.
void drawRecordSymbol(QPainter& painter, const QRectF& square, const QColor& colour)
{
    painter.setPen(QPen(colour, 1.5));
    painter.setBrush(Qt::NoBrush);
    // In a square of side 16 the ring is 14 across and the dot 8, which leaves a clear gap between
    // them even with the 1.5 pen.
    painter.drawEllipse(square.adjusted(1, 1, -1, -1));
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(square.adjusted(4, 4, -4, -4));
}

void drawUpArrow(QPainter& painter, const QRectF& box, const QColor& colour)
{
    painter.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const qreal x = box.center().x();
    // The head reaches 5 to each side of the centre; with the round caps of the 2 wide pen that
    // makes 12, the width of the box passed in below.
    painter.drawLine(QPointF(x, box.bottom()), QPointF(x, box.top()));
    painter.drawLine(QPointF(x, box.top()), QPointF(x - 5, box.top() + 5));
    painter.drawLine(QPointF(x, box.top()), QPointF(x + 5, box.top() + 5));
}

} // namespace

RecordingStopGuide::RecordingStopGuide(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(kSize);
    // The instructions are painted rather than held in child labels, so a screen reader gets them
    // from this name.
    setAccessibleName(QStringLiteral("To stop and save your recording, click Tessary's recording icon "
                                     "in the system tray."));
}

void RecordingStopGuide::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colours = palette();
    const QColor accent = appAccentColor(colours);
    const QColor controlBackground = colours.color(QPalette::Base);
    const QColor windowBackground = colours.color(QPalette::Window);
    const QColor primary = colours.color(QPalette::WindowText);
    const QColor secondary = colours.color(QPalette::PlaceholderText);

    const QRectF card(QPointF(0, 0), QSizeF(kSize));
    fillRounded(painter, card, 12, withAlpha(controlBackground, 0.6));
    const QRectF content = card.adjusted(guidePadding, guidePadding, -guidePadding, -guidePadding);

    // Row 1: the caption and a copy of the tray's recording item.
    const QFont itemFont = pixelFont(font(), 14, QFont::Medium);
    const QFontMetricsF itemMetrics(itemFont);
    const QString elapsed = QStringLiteral("0:12");
    const qreal symbolSide = 16;
    // The width is padding 9, symbol, gap 5, text, padding 9, or 39 plus the text's advance. The
    // symbol and text below repeat these offsets, so change them together.
    const QSizeF itemSize(9 + symbolSide + 5 + itemMetrics.horizontalAdvance(elapsed) + 9,
                          6 + std::max(symbolSide, itemMetrics.height()) + 6);
    const QRectF item(QPointF(content.right() - itemSize.width(), content.top()), itemSize);
    fillRounded(painter, item, 7, withAlpha(accent, 0.12));
    strokeRounded(painter, item, 7, accent, 2);
    drawRecordSymbol(painter,
                     QRectF(item.left() + 9, item.center().y() - symbolSide / 2, symbolSide, symbolSide),
                     primary);
    // The symbol leaves the painter with no pen, and text drawn without one would not show.
    painter.setPen(primary);
    painter.setFont(itemFont);
    painter.drawText(QRectF(item.left() + 9 + symbolSide + 5, item.top(), item.width(), item.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, elapsed);

    const QFont captionFont = pixelFont(font(), 11, QFont::Normal);
    painter.setFont(captionFont);
    painter.setPen(secondary);
    // Sharing the item's top and height centres the caption on the same line; its width stops 8
    // short of the item.
    painter.drawText(QRectF(content.left(), item.top(), item.left() - 8 - content.left(), item.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("System tray"));

    // Row 2: two numbered steps, and the arrow up to the item's stop command.
    const qreal rowTop = item.bottom() + guideRowSpacing;
    const QFont badgeFont = pixelFont(font(), 11, QFont::DemiBold);
    const QFont stepFont = pixelFont(font(), 12, QFont::Normal);
    const QStringList steps{QStringLiteral("Click the\nrecording icon"),
                            QStringLiteral("Recording stops\nand saves")};
    qreal stepTop = rowTop;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QRectF badge(content.left(), stepTop, 18, 18);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(accent, 0.12));
        painter.drawEllipse(badge);
        painter.setPen(accent);
        painter.setFont(badgeFont);
        painter.drawText(badge, Qt::AlignCenter, QString::number(i + 1));
        painter.setPen(primary);
        painter.setFont(stepFont);
        const QRectF text(badge.right() + 7, stepTop, 140, 40);
        // Measured with the same font, box and flags as the drawing, so the next step starts below
        // the real text. The badge's 18 is the least height: text 30 high moves the next step down
        // by 40, text 15 high by 28.
        const QRectF used =
            painter.boundingRect(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, steps[i]);
        painter.drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, steps[i]);
        stepTop += std::max<qreal>(18, used.height()) + 10;
    }

    const QFont commandFont = pixelFont(font(), 13, QFont::Medium);
    const QFontMetricsF commandMetrics(commandFont);
    const QString command = QStringLiteral("Click to stop & save");
    const QSizeF buttonSize(12 + commandMetrics.horizontalAdvance(command) + 12,
                            9 + commandMetrics.height() + 9);
    // The extra 10 is the menu's border of 5 on each side, taken off again below to get the
    // button.
    const QSizeF menuSize(buttonSize.width() + 10, buttonSize.height() + 10);
    const qreal arrowHeight = 20;
    const QRectF menu(QPointF(content.right() - menuSize.width(), rowTop + arrowHeight + 5), menuSize);
    // The arrow's centre lies 37 left of the content's right edge. The item is at least 39 wide
    // and ends at that same edge, so the arrow points at it however wide the time is drawn.
    drawUpArrow(painter, QRectF(content.right() - 31 - 12, rowTop, 12, arrowHeight), accent);
    fillRounded(painter, menu, 8, controlBackground);
    strokeRounded(painter, menu, 8, withAlpha(primary, 0.12), 1);
    const QRectF button = menu.adjusted(5, 5, -5, -5);
    fillRounded(painter, button, 5, accent);
    painter.setPen(windowBackground);
    painter.setFont(commandFont);
    painter.drawText(button, Qt::AlignCenter, command);
}

} // namespace tessary
