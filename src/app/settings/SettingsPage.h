#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace tessary {

// The pages of the settings window, in sidebar order. A page's raw value is its title.
enum class SettingsPage { general, capture, chrome, images, imports, backup, protection, ocr, ai, search };

struct SettingsPageInfo {
    SettingsPage page;
    // Raw value and title.
    QString title;
    // The sidebar group: "App", "Library" or "Analysis".
    QString group;
    // The desktop icon theme's name for the page's symbol.
    QString iconName;
};

// Every page, in order.
const QList<SettingsPageInfo>& settingsPages();
const SettingsPageInfo& settingsPageInfo(SettingsPage page);
// The page whose title is exactly the text (letter case counts); none for any other text.
std::optional<SettingsPage> settingsPageFromRawValue(const QString& rawValue);

} // namespace tessary
