#pragma once

#include "platform/GlobalHotKeys.h"

#include <QObject>
#include <QString>
#include <array>
#include <functional>
#include <optional>

namespace tessary {

class SettingsStore;

// The named system-wide shortcuts, in their order of declaration.
enum class ShortcutName {
    captureRegion,
    captureDisplay,
    stopRecording,
    captureWindow,
    captureProtectedRegion
};

inline constexpr std::array kShortcutNames = {ShortcutName::captureRegion, ShortcutName::captureDisplay,
                                              ShortcutName::stopRecording, ShortcutName::captureWindow,
                                              ShortcutName::captureProtectedRegion};

// Named shortcuts with optional defaults, the user's choice for each kept in the settings, and a system
// key grab for every name that has both a combination and a handler. Handlers run on key release.
class ShortcutRegistry : public QObject {
    Q_OBJECT

public:
    ShortcutRegistry(SettingsStore& settings, GlobalHotKeys& hotKeys, QObject* parent = nullptr);

    static QString nameText(ShortcutName name);
    // The settings key of a name's combination.
    static QString settingsKey(ShortcutName name);
    static std::optional<KeyCombination> defaultCombination(ShortcutName name);
    // "Ctrl+Alt+Shift+4"; parse answers nothing for text that is not one combination.
    static QString text(const KeyCombination& combination);
    static std::optional<KeyCombination> parse(const QString& text);

    // The user's choice, else the default; nothing when the user cleared it or there is no default.
    std::optional<KeyCombination> combination(ShortcutName name) const;
    // Keeps the user's choice (nothing clears it) and applies it at once. Answers the message to show
    // when it is refused, in which case the previous combination stays.
    std::optional<QString> setCombination(ShortcutName name,
                                          const std::optional<KeyCombination>& combination);
    // Attaches the handler and grabs the name's combination, if it has one.
    void onRelease(ShortcutName name, std::function<void()> handler);
    // Whether this desktop offers system-wide shortcuts; where it does not, every combination is refused
    // with notOfferedText().
    bool offered() const { return m_hotKeys.offered(); }
    static QString notOfferedText();

private:
    static int idOf(ShortcutName name) { return static_cast<int>(name); }
    std::optional<QString> apply(ShortcutName name, const std::optional<KeyCombination>& combination);

    SettingsStore& m_settings;
    GlobalHotKeys& m_hotKeys;
    std::array<std::function<void()>, kShortcutNames.size()> m_handlers;
};

} // namespace tessary
