/*
 * Holds the fixed table of settings pages and two ways to look into it: by enum value, which is
 * used directly as the index, and by title, which is searched for. The table must therefore keep
 * the order in which the enum declares its values.
 */
#include "app/settings/SettingsPage.h"

namespace tessary {

const QList<SettingsPageInfo>& settingsPages()
{
    // Built on the first call and then shared, so references into it stay valid after the lookups
    // return.
    static const QList<SettingsPageInfo> pages{
        {SettingsPage::general, QStringLiteral("General"), QStringLiteral("App"),
         QStringLiteral("preferences-system")},
        {SettingsPage::capture, QStringLiteral("Capture & Recording"), QStringLiteral("App"),
         QStringLiteral("camera-photo")},
        {SettingsPage::chrome, QStringLiteral("Chrome Extension"), QStringLiteral("App"),
         QStringLiteral("application-x-addon")},
        {SettingsPage::images, QStringLiteral("Images & Storage"), QStringLiteral("Library"),
         QStringLiteral("image-x-generic")},
        {SettingsPage::imports, QStringLiteral("Folder Imports"), QStringLiteral("Library"),
         QStringLiteral("folder-new")},
        {SettingsPage::backup, QStringLiteral("Backup & Restore"), QStringLiteral("Library"),
         QStringLiteral("drive-harddisk")},
        {SettingsPage::protection, QStringLiteral("Protection"), QStringLiteral("Library"),
         QStringLiteral("security-high")},
        {SettingsPage::ocr, QStringLiteral("Text Recognition"), QStringLiteral("Analysis"),
         QStringLiteral("edit-find")},
        {SettingsPage::ai, QStringLiteral("AI Analysis"), QStringLiteral("Analysis"),
         QStringLiteral("starred")},
        {SettingsPage::search, QStringLiteral("Search"), QStringLiteral("Analysis"),
         QStringLiteral("system-search")},
    };
    return pages;
}

const SettingsPageInfo& settingsPageInfo(SettingsPage page)
{
    // SettingsPage::backup has the value 5 and its entry is the sixth in the table. A page
    // inserted in different places in the enum and the table would give its neighbours the wrong
    // title and icon.
    return settingsPages()[qsizetype(page)];
}

std::optional<SettingsPage> settingsPageFromRawValue(const QString& rawValue)
{
    // The enum's own names do not match: "ocr" finds nothing, "Text Recognition" does.
    for (const SettingsPageInfo& info : settingsPages()) {
        if (info.title == rawValue)
            return info.page;
    }
    return std::nullopt;
}

} // namespace tessary
