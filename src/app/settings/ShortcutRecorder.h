#pragma once

#include "app/settings/ShortcutRegistry.h"

#include <QLabel>
#include <QPushButton>
#include <QWidget>

namespace tessary {

// Shows one named shortcut and records a new combination for it: click, then type the combination.
// Escape cancels, Backspace or Delete clears it; a refused combination leaves the old one and says why.
class ShortcutRecorder : public QWidget {
    Q_OBJECT

public:
    ShortcutRecorder(ShortcutRegistry& registry, ShortcutName name, QWidget* parent = nullptr);

    bool isRecording() const { return m_recording; }
    QString shownText() const;
    QString message() const { return m_message->text(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void startRecording();
    void stopRecording();
    void choose(const std::optional<KeyCombination>& combination);
    // The refusal, else what always holds on this desktop; hidden when there is neither.
    void showMessage(const std::optional<QString>& refusal);
    void refresh();
    void showText(const QString& text);

    ShortcutRegistry& m_registry;
    ShortcutName m_name;
    QPushButton* m_button;
    QLabel* m_message;
    bool m_recording = false;
};

} // namespace tessary
