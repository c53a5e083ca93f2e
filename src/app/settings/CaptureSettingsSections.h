#pragma once

#include "app/settings/SettingsStyles.h"

namespace tessary {

class ShortcutRecorder;
class ShortcutRegistry;

// The Capture & Recording page's recorders of the five system-wide shortcuts, then a note.
class KeyboardShortcutsSection : public SettingsSection {
    Q_OBJECT

public:
    explicit KeyboardShortcutsSection(ShortcutRegistry& registry, QWidget* parent = nullptr);

    // In the order shown.
    const QList<ShortcutRecorder*>& recorders() const { return m_recorders; }

private:
    QList<ShortcutRecorder*> m_recorders;
};

// What the desktop needs before this program can read the screen: nothing on X11; under Wayland the
// desktop portal, which may ask the user.
class ScreenAccessSection : public SettingsSection {
    Q_OBJECT

public:
    explicit ScreenAccessSection(bool throughDesktopPortal, QWidget* parent = nullptr);

    static QString noteText(bool throughDesktopPortal);
};

} // namespace tessary
