/*
 * Supplies the inspector's fonts and colours, two self-painted buttons and a collapsible group.
 * Both buttons replace paintEvent entirely, so whatever should be visible must be drawn there.
 * InspectorActionButton asks InspectorActionStyle for colours and opacity at each paint and so
 * follows palette and state; its size hints and its painting rely on the same paddings and icon
 * gap and must change together. InspectorDisclosure keeps one expanded flag, which showState
 * carries over to the chevron, the accessible description and the content's visibility.
 */
#include "app/inspector/InspectorStyles.h"

#include "app/widgets/AppAccentColor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tessary {

namespace {

constexpr qreal kActionRadius = 6;
constexpr int kActionPaddingX = 10;
constexpr int kActionPaddingY = 8;
constexpr int kIconSide = 28;
constexpr qreal kIconRadius = 5;

QPainterPath roundedRect(const QRectF& rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

} // namespace

QColor inspectorSecondaryColor(const QPalette& palette)
{
    return palette.color(QPalette::PlaceholderText);
}

QFont inspectorFont(qreal pointSize, QFont::Weight weight)
{
    // The design's points are the screen's logical pixels; Qt's points at 96 dots per inch would draw
    // everything a third larger and push the 320-wide column's rows past its edge.
    QFont font;
    // Pixel sizes are whole numbers, so a fractional size is rounded: 10.5 becomes 11.
    font.setPixelSize(qRound(pointSize));
    font.setWeight(weight);
    return font;
}

QLabel* secondaryLabel(const QString& text, qreal pointSize, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(inspectorFont(pointSize));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, inspectorSecondaryColor(palette));
    label->setPalette(palette);
    return label;
}

// The primary form puts black text on the accent fill in a dark appearance and white in a light
// one. Its border has alpha 0, which makes paintEvent skip the outline.
InspectorActionStyle::Colors InspectorActionStyle::colors(const QPalette& palette) const
{
    if (primary) {
        return Colors{.foreground = isDarkAppearance(palette) ? QColor(Qt::black) : QColor(Qt::white),
                      .fill = appAccentColor(palette),
                      .border = QColor(Qt::transparent)};
    }
    return Colors{.foreground = palette.color(QPalette::WindowText),
                  .fill = palette.color(QPalette::Base),
                  .border = withOpacity(inspectorSecondaryColor(palette), 0.16)};
}

qreal InspectorActionStyle::opacity(bool enabled, bool pressed)
{
    if (!enabled)
        return 0.45;
    return pressed ? 0.75 : 1.0;
}

InspectorActionButton::InspectorActionButton(const QString& text, bool primary, QWidget* parent)
    : QPushButton(text, parent)
    , m_style{.primary = primary}
{
    setFont(inspectorFont(12));
    setCursor(Qt::PointingHandCursor);
    // May shrink to its minimum size hint.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Padding on both sides, plus the icon and a gap of 6 when there is an icon. A text 60 wide with a
// 16 x 16 icon gives 60 + 20 + 16 + 6 = 102; with a text height of 15 the icon decides, and the
// height is 16 + 16 = 32.
QSize InspectorActionButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    int width = metrics.horizontalAdvance(text()) + 2 * kActionPaddingX;
    if (!icon().isNull())
        width += iconSize().width() + 6;
    const int height = std::max(metrics.height(), icon().isNull() ? 0 : iconSize().height());
    return QSize(width, height + 2 * kActionPaddingY);
}

namespace {

// The text, or as much of it as fits with an ellipsis; a text that fits is never cut.
QString fitted(const QFontMetrics& metrics, const QString& text, int width)
{
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    // The width turns negative when the button is narrower than its padding and icon; it is then
    // treated as 0.
    return metrics.elidedText(text, Qt::ElideRight, std::max(0, width));
}

} // namespace

// Room for the ellipsis, the padding and the icon. The smaller of the two widths is taken because
// a text such as "i" can be narrower than an ellipsis, and the minimum must not exceed the size
// hint. The height does not shrink.
QSize InspectorActionButton::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    int width = metrics.horizontalAdvance(QStringLiteral("\u2026")) + 2 * kActionPaddingX;
    if (!icon().isNull())
        width += iconSize().width() + 6;
    return QSize(std::min(width, sizeHint().width()), sizeHint().height());
}

void InspectorActionButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Applies to all that follows, so fill, border, icon and text fade together.
    painter.setOpacity(InspectorActionStyle::opacity(isEnabled(), isDown()));
    const InspectorActionStyle::Colors colors = m_style.colors(palette());
    // Inset by half a pixel because the border pen is centred on its path: in a button 100 wide
    // the path runs from 0.5 to 99.5 and the stroke covers 0 to 100, with nothing clipped.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.fillPath(roundedRect(frame, kActionRadius), colors.fill);
    if (colors.border.alpha() > 0) {
        painter.setPen(QPen(colors.border, 1));
        painter.drawPath(roundedRect(frame, kActionRadius));
    }
    painter.setPen(colors.foreground);
    painter.setFont(font());
    QRect content = rect().adjusted(kActionPaddingX, 0, -kActionPaddingX, 0);
    if (!icon().isNull()) {
        const QFontMetrics metrics(font());
        const QString shown = fitted(metrics, text(), content.width() - iconSize().width() - 6);
        const int total = iconSize().width() + 6 + metrics.horizontalAdvance(shown);
        // Icon, gap and text are centred as one group. In a button 120 wide the content is 100; a
        // 16 icon and a 50 text total 72, so the group starts at 10 + 14 = 24. A group wider than
        // the content starts at the left padding.
        const int left = content.left() + std::max(0, (content.width() - total) / 2);
        const QRect iconRect(left, (height() - iconSize().height()) / 2, iconSize().width(),
                             iconSize().height());
        icon().paint(&painter, iconRect);
        // QRect::right() is the last column inside the rectangle, so 7 gives the gap of 6: an icon
        // at 24 and 16 wide has right() 39, and the text starts at 46.
        content.setLeft(iconRect.right() + 7);
        painter.drawText(content, Qt::AlignVCenter | Qt::AlignLeft, shown);
        return;
    }
    painter.drawText(content, Qt::AlignCenter, fitted(QFontMetrics(font()), text(), content.width()));
}

InspectorIconButton::InspectorIconButton(QWidget* parent)
    : QToolButton(parent)
{
    setFixedSize(kIconSide, kIconSide);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
}

void InspectorIconButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown())
        painter.fillPath(roundedRect(QRectF(rect()), kIconRadius),
                         withOpacity(inspectorSecondaryColor(palette()), 0.12));
    // An icon wins over the text, which is drawn only while no icon is set.
    if (!icon().isNull()) {
        const QSize size = iconSize();
        icon().paint(&painter, QRect((width() - size.width()) / 2, (height() - size.height()) / 2,
                                     size.width(), size.height()));
        return;
    }
    painter.setPen(palette().color(QPalette::ButtonText));
    painter.drawText(rect(), Qt::AlignCenter, text());
}

InspectorDisclosure::InspectorDisclosure(QWidget* label, QWidget* content, bool expanded, QWidget* parent)
    : QWidget(parent)
    , m_header(new QPushButton(this))
    , m_chevron(secondaryLabel({}, 10))
    , m_content(content)
    , m_expanded(expanded)
{
    m_header->setFlat(true);
    m_header->setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(m_header);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(label);
    row->addStretch(1);
    m_chevron->setFont(inspectorFont(10, QFont::Medium));
    row->addWidget(m_chevron);
    // The row's children let clicks through to the header button.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    // QPushButton works out its size hint from its own text and icon, not from a layout placed
    // inside it, so without this the header could be lower than its label.
    m_header->setMinimumHeight(label->sizeHint().height());

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(m_header);
    stack->addWidget(m_content);
    // The state changes before the signal goes out, so a receiver that asks isExpanded() gets the
    // new value. Calls to setExpanded from code emit nothing.
    connect(m_header, &QPushButton::clicked, this, [this] {
        setExpanded(!m_expanded);
        emit toggled(m_expanded);
    });
    // Called directly, since setExpanded returns early when the flag already has the wanted value.
    showState();
}

void InspectorDisclosure::setExpanded(bool expanded)
{
    if (m_expanded == expanded)
        return;
    m_expanded = expanded;
    showState();
}

// Hidden content also gives up its place in the layout, so the collapsed group is only as high as
// its header.
void InspectorDisclosure::showState()
{
    m_chevron->setText(m_expanded ? QStringLiteral("\u2304") : QStringLiteral("\u203A"));
    m_header->setAccessibleDescription(m_expanded ? QStringLiteral("Expanded") : QStringLiteral("Collapsed"));
    m_content->setVisible(m_expanded);
}

} // namespace tessary
