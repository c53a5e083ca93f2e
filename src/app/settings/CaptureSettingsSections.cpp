/*
 * Builds two settings sections whose content is fixed at construction. The first turns a table of
 * shortcut names and labels into a form of recorders that share one registry, followed by a note.
 * The second shows one of two permission texts, chosen by a flag from its caller. Neither section
 * connects to a change signal here.
 */
#include "app/settings/CaptureSettingsSections.h"

#include "app/settings/ShortcutRecorder.h"
#include "app/settings/ShortcutRegistry.h"

#include <QFormLayout>
#include <QLabel>

namespace tessary {

KeyboardShortcutsSection::KeyboardShortcutsSection(ShortcutRegistry& registry, QWidget* parent)
    : SettingsSection(QStringLiteral("Keyboard shortcuts"), parent)
{
    // This table alone sets both the order on screen and the order of recorders(), so adding or
    // moving a row changes the two together.
    const std::pair<ShortcutName, QString> rows[] = {
        {ShortcutName::captureRegion, QStringLiteral("Capture region:")},
        {ShortcutName::captureDisplay, QStringLiteral("Capture display:")},
        {ShortcutName::captureWindow, QStringLiteral("Capture window:")},
        {ShortcutName::captureProtectedRegion, QStringLiteral("Protected region:")},
        {ShortcutName::stopRecording, QStringLiteral("Stop recording:")},
    };
    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    for (const auto& [name, label] : rows) {
        // The section is the Qt parent and deletes the recorders; m_recorders holds plain pointers
        // to them for callers.
        auto* recorder = new ShortcutRecorder(registry, name, this);
        recorder->setObjectName(ShortcutRegistry::nameText(name));
        m_recorders.append(recorder);
        form->addRow(label, recorder);
    }
    addRow(form);
    addRow(settingsNote(QStringLiteral("Select within the display under your pointer. Escape cancels. System "
                                       "screenshot shortcuts stay unchanged."),
                        this));
}

ScreenAccessSection::ScreenAccessSection(bool throughDesktopPortal, QWidget* parent)
    : SettingsSection(QStringLiteral("Permissions"), parent)
{
    addRow(settingsNote(noteText(throughDesktopPortal), this));
}

QString ScreenAccessSection::noteText(bool throughDesktopPortal)
{
    if (throughDesktopPortal)
        return QStringLiteral(
            "This desktop lets programs read the screen through its screenshot portal. If it "
            "asks whether Tessary may take screenshots, allow it; your desktop's privacy "
            "settings can change that answer later.");
    return QStringLiteral("This desktop lets programs read the screen without a permission. Nothing needs to "
                          "be allowed.");
}

} // namespace tessary
