#pragma once

#include <QPlainTextEdit>

namespace tessary {

// The inspector's title: a frameless field that grows from one to three lines as the text wraps.
// Return ends the edit rather than adding a line.
class InspectorTitleField : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit InspectorTitleField(QWidget* parent = nullptr);

    // Shows the text; leaves the field (and its caret) alone when it already shows it.
    void setTitle(const QString& title);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    // Only the user's edits.
    void titleEdited(const QString& title);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int lineCount() const;

    bool m_settingText = false;
};

} // namespace tessary
