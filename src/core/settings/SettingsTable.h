#pragma once

#include <QLatin1StringView>

namespace tessary {

// How a stored Boolean setting reads a value that is not a Boolean (the rules are in SettingsStore.h).
enum class BoolReading {
    // boolValue: numbers and texts read by their meaning, anything else as false.
    lenient,
    // boolOrTrue: only a stored false reads as false.
    onlyFalseIsFalse,
};

// One setting: its key in the file, its type (the struct) and the value it reads as when the key is
// missing. SettingsStore::get and set take them; changes are announced by SettingsStore::changed.
struct BoolSetting {
    QLatin1StringView key;
    bool defaultValue = false;
    BoolReading reading = BoolReading::lenient;
};

struct IntegerSetting {
    QLatin1StringView key;
    qint64 defaultValue = 0;
};

// Only a stored text counts; anything else reads as the default.
struct TextSetting {
    QLatin1StringView key;
    QLatin1StringView defaultValue;
};

// A stored JSON value taken as it is; a missing key reads as nothing.
struct JsonSetting {
    QLatin1StringView key;
};

// Every setting the application keeps, with the keys existing settings files use.
namespace setting {

inline constexpr IntegerSetting trashRetentionDays{QLatin1StringView("trashRetentionDays"), 0};
inline constexpr BoolSetting keepPreviousEdits{QLatin1StringView("keepPreviousEdits"), true,
                                               BoolReading::onlyFalseIsFalse};
inline constexpr BoolSetting showSamples{QLatin1StringView("showSamples"), false};
inline constexpr BoolSetting automaticScreenshotImport{QLatin1StringView("automaticScreenshotImport"), false};
inline constexpr BoolSetting automaticallyCopyMacOSScreenshots{
    QLatin1StringView("automaticallyCopyMacOSScreenshots"), true, BoolReading::onlyFalseIsFalse};
// Set after a restore; present, it names the library folder the next start opens.
inline constexpr TextSetting restoredLibraryRoot{QLatin1StringView("restoredLibraryRoot"), {}};
inline constexpr JsonSetting watchedFolderBookmark{QLatin1StringView("watchedFolderBookmark")};
inline constexpr BoolSetting libraryShowsInspector{QLatin1StringView("libraryShowsInspector"), false};
inline constexpr BoolSetting libraryCategoriesExpanded{QLatin1StringView("libraryCategoriesExpanded"), false};
// A window's saved geometry, in base 64.
inline constexpr TextSetting libraryWindowFrame{QLatin1StringView("windowFrame.Library"), {}};
inline constexpr TextSetting settingsWindowFrame{QLatin1StringView("windowFrame.Settings"), {}};
inline constexpr BoolSetting recordingIntroductionAcknowledged{
    QLatin1StringView("recordingPickerIntroductionAcknowledged"), false};
inline constexpr BoolSetting automaticUpdateChecks{QLatin1StringView("automaticUpdateChecks"), false};
inline constexpr BoolSetting automaticUpdateDownloads{QLatin1StringView("automaticUpdateDownloads"), false};
// Each global shortcut is a text under "KeyboardShortcuts_" and the shortcut's name; an empty text
// turns the shortcut off.
inline constexpr QLatin1StringView shortcutKeyPrefix{"KeyboardShortcuts_"};

} // namespace setting

} // namespace tessary
