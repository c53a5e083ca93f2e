#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QPainter;
class QPalette;

namespace tessary {

// The drawn picture of a sample item, which has no image file: a small card on
// a tinted ground that looks like a code window (style 0), a type specimen (1),
// a bar chart (3) or a text document (others).
class FixtureThumbnail : public QWidget {
    Q_OBJECT

public:
    explicit FixtureThumbnail(QWidget* parent = nullptr);

    void setFixture(int style, const QString& text);
    int style() const { return m_style; }
    const QString& text() const { return m_text; }

    // The ground, by style modulo 6: blue, purple, gray, green, orange, brown,
    // all at opacity 0.13.
    static QColor groundColour(int style);
    // The card: dark green for style 0, the palette's control background for the
    // others.
    static QColor cardColour(int style, const QPalette& palette);
    // The card's text and header: white for style 0, the palette's text colour
    // for the others.
    static QColor foregroundColour(int style, const QPalette& palette);

    // Paints the picture into the area; the grid's cards draw sample items with it too.
    static void paint(QPainter& painter, const QRectF& area, int style, const QString& text,
                      const QPalette& palette, const QFont& font);

    QSize sizeHint() const override { return {240, 180}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_style = 0;
    QString m_text;
};

} // namespace tessary
