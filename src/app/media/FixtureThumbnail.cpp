/*
 * Paints a small mock card from a style number, a sample text, a palette and a font. The widget
 * keeps the first two and repaints when they change; its paintEvent hands everything to the static
 * paint, which other painters can call directly. That method lays out ground, card, header and
 * divider from the top down, then fills the remaining body with bars, a specimen or wrapped text.
 */
#include "app/media/FixtureThumbnail.h"
#include "app/widgets/WidgetColors.h"

#include "app/widgets/AppAccentColor.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QTextLayout>

#include <array>

namespace tessary {

namespace {

// Content starts 25 from each edge of the area: 15 of ground around the card and 10 of padding
// inside it.
constexpr int cardInset = 15;
constexpr int cardPadding = 10;
constexpr int rowSpacing = 9;
constexpr qreal cardRadius = 5;

// The desktop's standard named colours, as the light appearance shows them.
const std::array<QColor, 6>& styleColours()
{
    static const std::array<QColor, 6> colours = {
        QColor(0, 122, 255),   // blue
        QColor(175, 82, 222),  // purple
        QColor(142, 142, 147), // gray
        QColor(52, 199, 89),   // green
        QColor(255, 149, 0),   // orange
        QColor(162, 132, 94),  // brown
    };
    return colours;
}

const QColor purple(175, 82, 222);

// At most `maximumLines` lines of `text` wrapped to `width`, the last one
// ending in an ellipsis when the text goes on.
void drawWrappedText(QPainter& painter, const QRectF& area, const QString& text, const QFont& font,
                     int maximumLines)
{
    const QFontMetricsF metrics(font);
    // A text layout breaks lines only at the Unicode line separator; a line feed would join the lines.
    QString shown = text;
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(shown, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    int lines = 0;
    // createLine runs again before the count is tested, so with a limit of 5 a longer text leaves
    // a sixth, unplaced line in the layout. The drawing loop therefore also stops at lines, not at
    // lineCount() alone.
    for (QTextLine line = layout.createLine(); line.isValid() && lines < maximumLines;
         line = layout.createLine()) {
        line.setLineWidth(area.width());
        // The first line is kept even if it is taller than the area; the clip below cuts it off.
        if (y + line.height() > area.height() && lines > 0)
            break;
        line.setPosition(QPointF(0, y));
        y += line.height();
        ++lines;
    }
    layout.endLayout();
    painter.save();
    painter.setFont(font);
    painter.setClipRect(area);
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        // The last counted line is drawn from all the text that remains: simplified() joins it
        // into one row by turning separators into spaces, and elidedText cuts it to the width.
        // drawText takes the baseline, hence the ascent.
        if (i + 1 == lines && line.textStart() + line.textLength() < shown.size()) {
            const QString rest = shown.mid(line.textStart());
            const QString elided = metrics.elidedText(rest.simplified(), Qt::ElideRight, area.width());
            painter.drawText(QPointF(area.left(), area.top() + line.y() + line.ascent()), elided);
            break;
        }
        if (i >= lines)
            break;
        line.draw(&painter, area.topLeft());
    }
    painter.restore();
}

// Six bars of rising height standing on the bottom of the area.
void drawBars(QPainter& painter, const QRectF& area, const QColor& accent)
{
    constexpr int bars = 6;
    // At the default width of 240 the body is 190 wide, so each bar gets (190 - 45) / 6, about 24.
    // Below 51 the minimum of 1 makes the row wider than the area, and the clip set in paint cuts
    // what leaves the card.
    const qreal width = std::max<qreal>(1, (area.width() - rowSpacing * (bars - 1)) / bars);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(accent, 0.7));
    for (int i = 0; i < bars; ++i) {
        const qreal height = std::min<qreal>(17 + 10 * i, area.height());
        painter.drawRoundedRect(
            QRectF(area.left() + i * (width + rowSpacing), area.bottom() - height, width, height), 2, 2);
    }
}

// Two tinted boxes side by side, each with "Aa" in a serif face.
void drawSpecimen(QPainter& painter, const QRectF& area, const QColor& accent, const QColor& foreground)
{
    constexpr qreal spacing = 8;
    const qreal width = (area.width() - spacing) / 2;
    const QRectF boxes[2] = {QRectF(area.left(), area.top(), width, area.height()),
                             QRectF(area.left() + width + spacing, area.top(), width, area.height())};
    const QColor fills[2] = {withOpacity(accent, 0.16), withOpacity(purple, 0.12)};
    QFont serif(QStringLiteral("serif"));
    serif.setStyleHint(QFont::Serif);
    serif.setPointSizeF(20);
    painter.setFont(serif);
    for (int i = 0; i < 2; ++i) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(fills[i]);
        painter.drawRoundedRect(boxes[i], 4, 4);
        painter.setPen(foreground);
        painter.drawText(boxes[i], Qt::AlignCenter, QStringLiteral("Aa"));
    }
}

} // namespace

FixtureThumbnail::FixtureThumbnail(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void FixtureThumbnail::setFixture(int style, const QString& text)
{
    if (style == m_style && text == m_text)
        return;
    m_style = style;
    m_text = text;
    update();
}

QColor FixtureThumbnail::groundColour(int style)
{
    // In C++ the remainder keeps the sign of the dividend, so a second step makes it a valid
    // index: -1 gives -1, then 5; 7 gives 1.
    const int index = ((style % 6) + 6) % 6;
    return withOpacity(styleColours()[size_t(index)], 0.13);
}

QColor FixtureThumbnail::cardColour(int style, const QPalette& palette)
{
    // This card stays dark under any palette, so foregroundColour must branch on the same style to
    // keep the text readable.
    if (style == 0)
        return QColor::fromRgbF(0.13f, 0.19f, 0.16f);
    return palette.color(QPalette::Base);
}

QColor FixtureThumbnail::foregroundColour(int style, const QPalette& palette)
{
    if (style == 0)
        return Qt::white;
    return palette.color(QPalette::Text);
}

void FixtureThumbnail::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QRectF(rect()), m_style, m_text, palette(), font());
}

void FixtureThumbnail::paint(QPainter& painter, const QRectF& area, int style, const QString& sampleText,
                             const QPalette& palette, const QFont& baseFont)
{
    // The painter may be the caller's own, so both ways out restore it, clip included.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(area, groundColour(style));

    const QRectF card = area.adjusted(cardInset, cardInset, -cardInset, -cardInset);
    // An area of 30 or less in either direction has no room for the card and shows just the
    // ground.
    if (card.width() <= 0 || card.height() <= 0) {
        painter.restore();
        return;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(cardColour(style, palette));
    painter.drawRoundedRect(card, cardRadius, cardRadius);

    const QColor foreground = foregroundColour(style, palette);
    const QRectF content = card.adjusted(cardPadding, cardPadding, -cardPadding, -cardPadding);
    painter.setClipRect(card);

    // The header: three dots, then "FIXTURE" at the trailing end.
    QFont label = baseFont;
    label.setPointSizeF(7);
    label.setWeight(QFont::Medium);
    const QFontMetricsF labelMetrics(label);
    const qreal headerHeight = std::max<qreal>(4, labelMetrics.height());
    // The dots still use the empty pen set for the card, so the header text's pen must come after
    // them. They are 4 wide at steps of 7, centred in the header's height.
    painter.setBrush(withOpacity(QColor(142, 142, 147), 0.3));
    for (int i = 0; i < 3; ++i)
        painter.drawEllipse(QRectF(content.left() + i * 7, content.top() + (headerHeight - 4) / 2, 4, 4));
    painter.setFont(label);
    painter.setPen(withOpacity(foreground, 0.6));
    painter.drawText(QRectF(content.left(), content.top(), content.width(), headerHeight),
                     Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("FIXTURE"));

    // The divider.
    const qreal dividerY = content.top() + headerHeight + rowSpacing;
    painter.setPen(QPen(withOpacity(foreground, 0.2), 1));
    painter.drawLine(QPointF(content.left(), dividerY), QPointF(content.right(), dividerY));

    // With an area 180 high and a header of 11, the divider lies at 45 and the body runs from 55
    // to 155. In a short area the height stops at 0 instead of going negative.
    const QRectF body(content.left(), dividerY + 1 + rowSpacing, content.width(),
                      std::max<qreal>(0, content.bottom() - (dividerY + 1 + rowSpacing)));
    // Unlike the ground, the body takes the style as it is: 7 has the purple ground of 1 but shows
    // text.
    switch (style) {
    case 3:
        drawBars(painter, body, appAccentColor(palette));
        break;
    case 1:
        drawSpecimen(painter, body, appAccentColor(palette), foreground);
        break;
    default: {
        QFont text = style == 0 ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : baseFont;
        text.setPointSizeF(9);
        painter.setPen(foreground);
        drawWrappedText(painter, body, sampleText, text, 5);
        break;
    }
    }
    painter.restore();
}

} // namespace tessary
