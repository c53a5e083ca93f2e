#pragma once

#include "app/widgets/WidgetColors.h"

#include <QColor>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

class QLabel;
class QPalette;
class QVBoxLayout;

namespace tessary {

// The look of the inspector's text buttons: a prominent accent form and a quiet outlined form.
struct InspectorActionStyle {
    bool primary = false;

    struct Colors {
        QColor foreground;
        QColor fill;
        QColor border;
    };
    Colors colors(const QPalette& palette) const;
    // A disabled button is faded whether pressed or not.
    static qreal opacity(bool enabled, bool pressed);
};

// A text button drawn in InspectorActionStyle.
class InspectorActionButton : public QPushButton {
    Q_OBJECT

public:
    explicit InspectorActionButton(const QString& text, bool primary = false, QWidget* parent = nullptr);

    const InspectorActionStyle& actionStyle() const { return m_style; }
    QSize sizeHint() const override;
    // Narrower than its text: in a tight column the text is cut with an ellipsis rather than the
    // button pushing the column wider than its window.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    InspectorActionStyle m_style;
};

// An icon button in a 28 x 28 square that shows a soft square only while pressed; the whole square takes
// clicks. It has no disabled look of its own.
class InspectorIconButton : public QToolButton {
    Q_OBJECT

public:
    explicit InspectorIconButton(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A collapsible group: a header row whose whole width flips the expanded flag, with a chevron at its
// end, and the content below it, shown only while expanded.
class InspectorDisclosure : public QWidget {
    Q_OBJECT

public:
    InspectorDisclosure(QWidget* label, QWidget* content, bool expanded, QWidget* parent = nullptr);

    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    QPushButton* headerButton() const { return m_header; }
    QWidget* content() const { return m_content; }

signals:
    // Only when the user flips it.
    void toggled(bool expanded);

private:
    void showState();

    QPushButton* m_header;
    QLabel* m_chevron;
    QWidget* m_content;
    bool m_expanded;
};

// The inspector's secondary text colour.
QColor inspectorSecondaryColor(const QPalette& palette);
// A font of the system family at a size in the design's points (logical pixels) and a weight.
QFont inspectorFont(qreal pointSize, QFont::Weight weight = QFont::Normal);
// A one-line or wrapping label in the given font and the secondary colour.
QLabel* secondaryLabel(const QString& text, qreal pointSize, QWidget* parent = nullptr);

} // namespace tessary
