#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPlainTextEdit;

namespace tessary {

// The multi-line notes field of a capture. Every edit is announced at once; saving is the caller's.
class CaptureNotesEditor : public QWidget {
    Q_OBJECT

public:
    explicit CaptureNotesEditor(QWidget* parent = nullptr);

    QString text() const;
    // Shows the text; leaves the field (and its caret) alone when it already shows it.
    void setText(const QString& text);
    QPlainTextEdit* editor() const { return m_editor; }
    // Shown only while the text is exactly empty.
    QLabel* placeholder() const { return m_placeholder; }

signals:
    void textEdited(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPlainTextEdit* m_editor;
    QLabel* m_placeholder;
    bool m_settingText = false;
};

} // namespace tessary
