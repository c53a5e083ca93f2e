/*
 * Draws a removable tag and works out how much of its text fits. Both size hints, textRoom() and
 * paintEvent() share the same padding, gap and cross width, so a change to one must be made in the
 * others. The button does not remove anything itself: whoever listens to its clicked signal does.
 */
#include "app/inspector/TagChip.h"

#include "app/inspector/InspectorStyles.h"
#include "app/widgets/AppAccentColor.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tessary {

namespace {

constexpr int kPaddingX = 7;
constexpr int kPaddingY = 3;
constexpr int kGap = 5;
const QString kCross = QStringLiteral("\u2715");

QFont crossFont()
{
    return inspectorFont(8, QFont::DemiBold);
}

} // namespace

TagChip::TagChip(const QString& tag, QWidget* parent)
    : QAbstractButton(parent)
    , m_tag(tag)
{
    setFont(inspectorFont(12));
    setAccessibleName(QStringLiteral("Remove tag ") + tag);
    setToolTip(tag);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize TagChip::sizeHint() const
{
    const QFontMetrics metrics(font());
    // With a text advance of 40 and a cross of 10, this gives 14 + 40 + 5 + 10 = 69, and
    // textRoom() at width 69 gives back exactly 40, so the tag is not elided.
    const int width = 2 * kPaddingX + metrics.horizontalAdvance(m_tag) + kGap +
                      QFontMetrics(crossFont()).horizontalAdvance(kCross);
    return QSize(width, metrics.height() + 2 * kPaddingY);
}

QSize TagChip::minimumSizeHint() const
{
    // No room is counted for the text, so a layout may shrink the chip down to its padding, gap
    // and cross.
    return QSize(2 * kPaddingX + kGap + QFontMetrics(crossFont()).horizontalAdvance(kCross),
                 sizeHint().height());
}

int TagChip::textRoom() const
{
    // Clamped at zero because a chip narrower than its padding and cross would give a negative
    // width.
    return std::max(0, width() - 2 * kPaddingX - kGap - QFontMetrics(crossFont()).horizontalAdvance(kCross));
}

QString TagChip::shownText() const
{
    // The eliding measure can exceed the advance by a fraction; a tag given its full advance stays whole.
    if (fontMetrics().horizontalAdvance(m_tag) <= textRoom())
        return m_tag;
    return fontMetrics().elidedText(m_tag, Qt::ElideRight, textRoom());
}

void TagChip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = appAccentColor(palette());
    constexpr qreal radius = 5;
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(shape, withOpacity(accent, isDown() ? 0.16 : 0.08));
    painter.setPen(accent);
    painter.setFont(font());
    const QRect textRect(kPaddingX, 0, textRoom(), height());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, shownText());
    painter.setFont(crossFont());
    painter.drawText(
        QRect(textRect.right() + kGap, 0, width() - textRect.right() - kGap - kPaddingX, height()),
        Qt::AlignVCenter | Qt::AlignLeft, kCross);
}

} // namespace tessary
