/*
 * Makes the labels, button rows and framed sections from which the settings pages are put
 * together. Captions all go through one helper that sets font, wrapping and colour, and the public
 * functions differ in the colour they pass and in whether the text can be selected. A
 * SettingsSection builds its header and panel once, and addRow then appends to the panel.
 */
#include "app/settings/SettingsStyles.h"

#include "app/widgets/AppAccentColor.h"
#include "app/widgets/WidgetColors.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

namespace tessary {
namespace {

QLabel* captionLabel(const QString& text, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(settingsCaptionFont());
    label->setWordWrap(true);
    // Otherwise a label guesses whether its text is markup, and a path or message containing "<b>"
    // could lose those characters.
    label->setTextFormat(Qt::PlainText);
    setTextColor(label, color);
    return label;
}

QLabel* selectableCaption(const QString& text, const QColor& color, QWidget* parent)
{
    QLabel* label = captionLabel(text, color, parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

} // namespace

QFont settingsCaptionFont()
{
    QFont font = QApplication::font();
    // The size is relative to the application's font: 10 points become 8.5.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

QLabel* settingsNote(const QString& text, QWidget* parent)
{
    // The parent's palette is preferred so that the note suits the widget it sits in. The colour
    // is worked out from the normal text colour, which keeps it muted on light and dark themes
    // alike.
    const QPalette palette = parent ? parent->palette() : QApplication::palette();
    return captionLabel(text, withOpacity(palette.color(QPalette::WindowText), 0.62), parent);
}

QLabel* settingsPlainCaption(const QString& text, QWidget* parent)
{
    const QPalette palette = parent ? parent->palette() : QApplication::palette();
    return captionLabel(text, palette.color(QPalette::WindowText), parent);
}

QLabel* settingsErrorLine(const QString& text, QWidget* parent)
{
    // A fixed colour, unlike the captions above, so an error looks the same whatever the palette.
    return selectableCaption(text, QColor(0xd7, 0x26, 0x1e), parent);
}

QLabel* settingsWarningLine(const QString& text, QWidget* parent)
{
    return selectableCaption(text, QColor(0xe2, 0x7a, 0x00), parent);
}

QWidget* settingsAccentLabel(const QString& iconName, const QString& text, QWidget* parent)
{
    auto* label = new QWidget(parent);
    auto* layout = settingsButtonRow();
    layout->setContentsMargins(0, 0, 0, 0);
    label->setLayout(layout);
    auto* icon = new QLabel(label);
    // The icon is as tall as a line of the label's text, so it grows with the font.
    const int side = QFontMetrics(label->font()).height();
    const QIcon themed = QIcon::fromTheme(iconName);
    icon->setPixmap(themed.pixmap(side, side));
    // A theme without the icon leaves no empty gap before the text.
    icon->setVisible(!themed.isNull());
    auto* words = new QLabel(text, label);
    setTextColor(words, appAccentColor(label->palette()));
    layout->addWidget(icon);
    layout->addWidget(words);
    layout->addStretch(1);
    return label;
}

QHBoxLayout* settingsButtonRow()
{
    // The row has no parent yet. It belongs to the caller until it is added to another layout or
    // set on a widget.
    auto* row = new QHBoxLayout;
    row->setAlignment(Qt::AlignVCenter);
    return row;
}

SettingsSection::SettingsSection(const QString& header, QWidget* parent)
    : QWidget(parent)
    , m_header(header)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* title = new QLabel(header, this);
    title->setObjectName(QStringLiteral("settingsSectionHeader"));
    QFont font = title->font();
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    title->setContentsMargins(4, 0, 0, 0);
    layout->addWidget(title);

    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("settingsSectionPanel"));
    panel->setFrameShape(QFrame::StyledPanel);
    // A child widget does not fill its background by default, so the Base colour set next would
    // not show without this.
    panel->setAutoFillBackground(true);
    panel->setBackgroundRole(QPalette::Base);
    // Passing the panel installs the layout on it, so the rows end up inside the frame and not
    // beside the header.
    m_rows = new QVBoxLayout(panel);
    m_rows->setContentsMargins(12, 10, 12, 10);
    m_rows->setSpacing(8);
    layout->addWidget(panel);
}

void SettingsSection::addRow(QWidget* row)
{
    // Adding the widget makes the panel its parent, whatever parent it was created with, so it is
    // deleted together with the panel.
    m_rows->addWidget(row);
}

void SettingsSection::addRow(QLayout* row)
{
    // The layout must not have a parent yet. The panel's layout takes it over, and the widgets in
    // it become children of the panel.
    m_rows->addLayout(row);
}

} // namespace tessary
