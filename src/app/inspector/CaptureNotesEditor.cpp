/*
 * Draws a rounded notes field around a transparent plain text editor and lays a placeholder label
 * over it. Typing and setText both pass through the editor's textChanged signal, which updates the
 * placeholder; m_settingText tells them apart, so that only changes not made by setText are
 * announced.
 */
#include "app/inspector/CaptureNotesEditor.h"

#include "app/inspector/InspectorStyles.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace tessary {

CaptureNotesEditor::CaptureNotesEditor(QWidget* parent)
    : QWidget(parent)
    , m_editor(new QPlainTextEdit(this))
    , m_placeholder(new QLabel(QStringLiteral("Add a note\u2026"), this))
{
    setFixedHeight(120);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(m_editor);
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setFont(inspectorFont(12));
    // The field's own background is hidden; the rounded fill behind it shows through.
    m_editor->viewport()->setAutoFillBackground(false);
    m_editor->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    m_editor->document()->setDocumentMargin(0);
    m_editor->setAccessibleName(QStringLiteral("Capture notes"));
    // Tab leaves the field instead of inserting a tab character.
    m_editor->setTabChangesFocus(true);

    m_placeholder->setFont(inspectorFont(12));
    QPalette palette = m_placeholder->palette();
    palette.setColor(QPalette::WindowText, withOpacity(inspectorSecondaryColor(palette), 0.6));
    m_placeholder->setPalette(palette);
    // The label lies on top of the editor, so clicks have to pass through it to place the caret.
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Positioned by hand because the label is not in the layout, which would give it space of its
    // own.
    m_placeholder->move(11, 8);
    m_placeholder->adjustSize();
    m_placeholder->raise();

    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = m_editor->toPlainText();
        m_placeholder->setVisible(text.isEmpty());
        if (!m_settingText)
            emit textEdited(text);
    });
}

QString CaptureNotesEditor::text() const
{
    return m_editor->toPlainText();
}

void CaptureNotesEditor::setText(const QString& text)
{
    // Setting the same text again would move the caret to the start and clear the undo history,
    // for example when a caller echoes back an edit just announced.
    if (m_editor->toPlainText() == text)
        return;
    m_settingText = true;
    m_editor->setPlainText(text);
    m_settingText = false;
    m_placeholder->setVisible(text.isEmpty());
}

void CaptureNotesEditor::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    constexpr qreal radius = 6;
    QPainterPath shape;
    // The half-pixel inset centres the 1-pixel outline on whole pixels: at width 200 it runs from
    // 0.5 to 199.5 and is not cut off at the edges.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.fillPath(shape, palette().color(QPalette::Base));
    painter.setPen(QPen(withOpacity(inspectorSecondaryColor(palette()), 0.16), 1));
    painter.drawPath(shape);
}

} // namespace tessary
