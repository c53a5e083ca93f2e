#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace tessary {

// The text styles every settings page uses.
QFont settingsCaptionFont();
// Explanations under controls: caption font, secondary colour; wraps.
QLabel* settingsNote(const QString& text, QWidget* parent = nullptr);
// Paths and counts: caption font, primary colour.
QLabel* settingsPlainCaption(const QString& text, QWidget* parent = nullptr);
// Errors in red and warnings in orange, caption font; selectable so the text can be copied.
QLabel* settingsErrorLine(const QString& text, QWidget* parent = nullptr);
QLabel* settingsWarningLine(const QString& text, QWidget* parent = nullptr);
// A confirmation: the icon and the text in the application's accent colour.
QWidget* settingsAccentLabel(const QString& iconName, const QString& text, QWidget* parent = nullptr);
// A row of buttons and the like, centred vertically, with the standard spacing.
QHBoxLayout* settingsButtonRow();

// One section of a page's grouped form: a header text over a panel whose rows stack in the order
// added.
class SettingsSection : public QWidget {
    Q_OBJECT

public:
    explicit SettingsSection(const QString& header, QWidget* parent = nullptr);

    const QString& header() const { return m_header; }
    void addRow(QWidget* row);
    void addRow(QLayout* row);

private:
    QString m_header;
    QVBoxLayout* m_rows;
};

} // namespace tessary
