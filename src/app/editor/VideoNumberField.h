#pragma once

#include <QLineEdit>

namespace tessary {

// A number typed in the user's locale with a fixed count of fraction digits. The value is written only
// when the edit is committed (Return, or the field losing focus); text that does not parse is dropped
// and the value shown again. Return commits the field and goes no further, so it never presses the
// window's default button.
class VideoNumberField : public QLineEdit {
    Q_OBJECT

public:
    VideoNumberField(int decimals, const QString& title, QWidget* parent = nullptr);

    double value() const { return m_value; }
    // Shown at once, except over text the user is still typing.
    void setValue(double value);
    // Writes the value again in the current locale.
    void reformat();

signals:
    void committed(double value);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void commit();
    QString formatted(double value) const;

    int m_decimals;
    double m_value = 0;
};

} // namespace tessary
