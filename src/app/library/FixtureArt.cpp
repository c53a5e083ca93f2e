/*
 * Draws a sample capture's picture from back to front: a tinted backdrop, a rounded card, a header
 * row with a divider, then bars, lettered tiles or wrapped text. The style number is reduced once
 * to 0 to 5 and then picks the tint, the card colours and the body. Each region is an inset of the
 * one before it, so the drawing follows the size of the given rectangle. The painter's state is
 * saved before the first change and restored on both ways out, so the caller's pen, font and clip
 * survive.
 */
#include "app/library/FixtureArt.h"

#include "app/widgets/AppAccentColor.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <array>

namespace tessary {

namespace {

// Works on its own copy of the colour; alpha runs from 0 (clear) to 1 (opaque) and replaces the
// alpha the colour had.
QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

} // namespace

void paintFixtureArt(QPainter& painter, const QRectF& rect, int style, const QString& text,
                     const QPalette& palette)
{
    static const std::array<QColor, 6> tints = {QColor(0, 122, 255),   QColor(175, 82, 222),
                                                QColor(142, 142, 147), QColor(52, 199, 89),
                                                QColor(255, 149, 0),   QColor(162, 132, 94)};
    // The remainder keeps the sign of style in C++, so 6 is added before the second one: -1 gives
    // -1, then 5, and 8 gives 2. The index therefore stays inside tints for negative styles too.
    const int kind = ((style % 6) + 6) % 6;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect, withAlpha(tints[size_t(kind)], 0.13));

    // A rectangle 30 or less wide or high has no room for a card and shows only the tint.
    const QRectF card = rect.adjusted(15, 15, -15, -15);
    if (card.width() <= 0 || card.height() <= 0) {
        painter.restore();
        return;
    }
    QPainterPath outline;
    outline.addRoundedRect(card, 5, 5);
    painter.fillPath(outline,
                     kind == 0 ? QColor::fromRgbF(0.13f, 0.19f, 0.16f) : palette.color(QPalette::Base));
    const QColor foreground = kind == 0 ? QColor(Qt::white) : palette.color(QPalette::Text);
    // From here on nothing can spill over the card's rounded edge; the final restore() lifts the
    // clip.
    painter.setClipPath(outline);

    // Header row: three dots, and the word FIXTURE at the right.
    const QRectF content = card.adjusted(10, 10, -10, -10);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(QColor(Qt::gray), 0.3));
    for (int dot = 0; dot < 3; ++dot)
        painter.drawEllipse(QRectF(content.left() + dot * 7, content.top() + 2, 4, 4));
    QFont label;
    label.setPixelSize(7);
    label.setWeight(QFont::Medium);
    painter.setFont(label);
    painter.setPen(withAlpha(foreground, 0.6));
    const QRectF header(content.left(), content.top(), content.width(), 8);
    painter.drawText(header, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("FIXTURE"));
    // The divider lies 17 below the top of the content (8 of header, 9 of gap), and the body
    // starts 9 below that.
    const double dividerY = header.bottom() + 9;
    painter.setPen(withAlpha(foreground, 0.15));
    painter.drawLine(QPointF(content.left(), dividerY), QPointF(content.right(), dividerY));
    const QRectF body(content.left(), dividerY + 9, content.width(), content.bottom() - dividerY - 9);

    const QColor accent = appAccentColor(palette);
    if (kind == 3) {
        // Six bars of growing height standing on the body's bottom edge.
        const double gap = 9;
        // Six bars share the width left by five gaps: a body 105 wide gives (105 - 45) / 6 = 10
        // each. A narrow body still gets bars 1 wide.
        const double barWidth = std::max(1.0, (body.width() - 5 * gap) / 6);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(accent, 0.7));
        for (int bar = 0; bar < 6; ++bar) {
            // Heights run 17, 27 and so on to 67, cut to the body: at a height of 50 the last two
            // bars are both 50.
            const double height = std::min(body.height(), 17.0 + 10 * bar);
            painter.drawRoundedRect(
                QRectF(body.left() + bar * (barWidth + gap), body.bottom() - height, barWidth, height), 2, 2);
        }
    } else if (kind == 1) {
        // Two tiles, each showing "Aa" in a serif face.
        const double gap = 8;
        const double tileWidth = (body.width() - gap) / 2;
        const std::array<QColor, 2> fills = {withAlpha(accent, 0.16), withAlpha(tints[1], 0.12)};
        QFont serif;
        serif.setStyleHint(QFont::Serif);
        serif.setFamily(QStringLiteral("Serif"));
        serif.setPixelSize(22);
        painter.setFont(serif);
        for (int tile = 0; tile < 2; ++tile) {
            const QRectF area(body.left() + tile * (tileWidth + gap), body.top(), tileWidth, body.height());
            painter.setPen(Qt::NoPen);
            painter.setBrush(fills[size_t(tile)]);
            painter.drawRoundedRect(area, 4, 4);
            painter.setPen(foreground);
            painter.drawText(area, Qt::AlignCenter, QStringLiteral("Aa"));
        }
    } else {
        QFont font;
        font.setPixelSize(9);
        if (kind == 0) {
            font.setStyleHint(QFont::Monospace);
            font.setFamily(QStringLiteral("Monospace"));
        }
        // Must precede the line limit below, which is measured with the painter's current font.
        painter.setFont(font);
        painter.setPen(foreground);
        // At most five lines.
        const QRectF lines(body.left(), body.top(), body.width(),
                           std::min(body.height(), 5.0 * painter.fontMetrics().lineSpacing()));
        painter.drawText(lines, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
    }
    painter.restore();
}

} // namespace tessary
