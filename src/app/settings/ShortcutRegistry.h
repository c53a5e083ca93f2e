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
    // Applies the user's choice (nothing clears it) and keeps it once granted; the previous combination
    // stays until then, and for good when it is refused. Answers the message to show for a refusal known
    // at once; a refusal the desktop gives later comes through refused(), a later grant through changed().
    std::optional<QString> setCombination(ShortcutName name,
                                          const std::optional<KeyCombination>& combination);
    // The combination the desktop is still asked to grant for name, if any.
    std::optional<KeyCombination> pending(ShortcutName name) const;
    // Attaches the handler and grabs the name's combination, if it has one.
    void onRelease(ShortcutName name, std::function<void()> handler);
    // Whether this desktop offers system-wide shortcuts; where it does not, every combination is refused
    // with notOfferedText().
    bool offered() const { return m_hotKeys.offered(); }
    // The key of a typed combination as the keyboard names it without Shift (see GlobalHotKeys).
    int unshiftedKey(quint32 nativeScanCode, int key) const
    {
        return m_hotKeys.unshiftedKey(nativeScanCode, key);
    }
    static QString notOfferedText();

signals:
    void refused(tessary::ShortcutName name, const QString& message);
    void changed(tessary::ShortcutName name);

private:
    using Outcome = std::function<void(const std::optional<QString>& refusal)>;

    static int idOf(ShortcutName name) { return static_cast<int>(name); }
    // done gets the refusal message or nothing, once the grab is answered (which may be before apply
    // returns).
    void apply(ShortcutName name, const std::optional<KeyCombination>& combination, Outcome done);

    SettingsStore& m_settings;
    GlobalHotKeys& m_hotKeys;
    std::array<std::function<void()>, kShortcutNames.size()> m_handlers;
    std::array<std::optional<KeyCombination>, kShortcutNames.size()> m_pending;
    // Counts each name's requests so that only the latest one's answer is taken.
    std::array<quint64, kShortcutNames.size()> m_requests{};
};

} // namespace tessary
