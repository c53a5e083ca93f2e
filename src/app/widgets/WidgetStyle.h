#pragma once

#include <QColor>
#include <QFont>
#include <QFrame>

class QLabel;
class QString;
class QWidget;

// The few fonts, lines and tints the views build their look from.
namespace tessary {

// The font at factor times its point size, bold or not.
QFont scaledFont(QFont font, qreal factor, bool bold = false);
// The font at a size in pixels, of the given weight.
QFont pixelFont(QFont font, int pixels, QFont::Weight weight = QFont::Normal);

// A line of the shape drawn in the palette's mid colour.
QFrame* plainDivider(QFrame::Shape shape, QWidget* parent = nullptr);
// A line of the shape, sunken as the style draws it.
QFrame* sunkenDivider(QFrame::Shape shape, QWidget* parent = nullptr);

// The colour with its alpha replaced (withOpacity scales it instead).
QColor withAlpha(QColor color, qreal alpha);

// A label in the palette's placeholder colour, for text beside the main content.
QLabel* placeholderLabel(const QString& text, QWidget* parent);

} // namespace tessary
