/*
 * Records a key combination for one named shortcut and shows what the registry holds for it. A
 * click starts recording, and from then on the event filter takes the button's key presses until
 * one cancels, clears or completes the choice. choose() hands the result to the registry, whose
 * answer comes either as the return value or later as a signal. refresh() reads the text to show
 * from the registry, so the recorder keeps no combination itself.
 */
#include "app/settings/ShortcutRecorder.h"

#include <QEvent>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace tessary {
namespace {

// Holding Ctrl on the way to Ctrl+K sends a key press of its own, which must not count as the
// finished combination.
bool isModifierKey(int key)
{
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
           key == Qt::Key_Super_L || key == Qt::Key_Super_R || key == Qt::Key_AltGr ||
           key == Qt::Key_CapsLock || key == Qt::Key_NumLock || key == Qt::Key_ScrollLock;
}

// A system-wide shortcut needs Ctrl, Alt or Meta, except on function keys, so typing never triggers one.
bool usable(int key, Qt::KeyboardModifiers modifiers)
{
    // Shift alone is not enough: Shift+A is turned down, while F5 and Print pass without any
    // modifier.
    return (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) ||
           (key >= Qt::Key_F1 && key <= Qt::Key_F35) || key == Qt::Key_Print;
}

} // namespace

ShortcutRecorder::ShortcutRecorder(ShortcutRegistry& registry, ShortcutName name, QWidget* parent)
    : QWidget(parent)
    , m_registry(registry)
    , m_name(name)
    , m_button(new QPushButton(this))
    , m_message(new QLabel(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_button);
    layout->addWidget(m_message);
    m_message->setWordWrap(true);
    showMessage(std::nullopt);
    // The keys are caught on the button because it has the focus while recording.
    m_button->installEventFilter(this);
    connect(m_button, &QPushButton::clicked, this, &ShortcutRecorder::startRecording);
    // The desktop may answer long after the choice: the old combination stays shown until then.
    connect(&m_registry, &ShortcutRegistry::refused, this, [this](ShortcutName name, const QString& message) {
        // The signal is sent for any name, and there may be other recorders listening to the same
        // registry.
        if (name != m_name)
            return;
        showMessage(message);
        refresh();
    });
    connect(&m_registry, &ShortcutRegistry::changed, this, [this](ShortcutName name) {
        if (name == m_name)
            refresh();
    });
    refresh();
}

bool ShortcutRecorder::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_button || !m_recording)
        return QWidget::eventFilter(watched, event);
    // Recording ends when the focus leaves, since no more keys would arrive. The event is passed
    // on so that the button can still update itself.
    if (event->type() == QEvent::FocusOut) {
        stopRecording();
        return false;
    }
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Qt sends ShortcutOverride ahead of a key press that could trigger a shortcut in the window.
    // Accepting it makes the key arrive as an ordinary press, and only that press is evaluated
    // below.
    event->accept();
    if (event->type() == QEvent::ShortcutOverride)
        return true;
    // Other flags, such as the one for the numeric keypad, are dropped: they would end up in the
    // combination and make the comparisons with NoModifier fail.
    const Qt::KeyboardModifiers modifiers =
        key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier);
    if (isModifierKey(key->key()))
        return true;
    // Only the bare keys cancel or clear. Ctrl+Backspace falls through and is recorded like any
    // other combination.
    if (modifiers == Qt::NoModifier && key->key() == Qt::Key_Escape) {
        stopRecording();
    } else if (modifiers == Qt::NoModifier &&
               (key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete)) {
        choose(std::nullopt);
    } else if (!usable(key->key(), modifiers)) {
        // Recording goes on after this hint, so the user can type another combination straight
        // away.
        m_message->setText(QStringLiteral("Use Ctrl, Alt or Meta in a shortcut."));
        m_message->setVisible(true);
    } else {
        // With Shift the event names the symbol Shift makes ("&"); the combination is the key ("7").
        const int typed = modifiers & Qt::ShiftModifier
                              ? m_registry.unshiftedKey(key->nativeScanCode(), key->key())
                              : key->key();
        choose(KeyCombination{typed, modifiers});
    }
    // The button does not see the press, so Space, for example, cannot click it during recording.
    return true;
}

void ShortcutRecorder::startRecording()
{
    // While this is set refresh() does nothing, so a signal from the registry cannot overwrite the
    // prompt.
    m_recording = true;
    showMessage(std::nullopt);
    showText(QStringLiteral("Type shortcut…"));
    m_button->setFocus();
}

void ShortcutRecorder::stopRecording()
{
    // Must be cleared first, or refresh() would return early and leave the prompt on the button.
    m_recording = false;
    refresh();
}

void ShortcutRecorder::choose(const std::optional<KeyCombination>& combination)
{
    // The registry sends no signal for an answer it has during the call, so the refresh in
    // stopRecording() is what shows the new combination. It must come after the call, when the
    // choice is stored or pending.
    showMessage(m_registry.setCombination(m_name, combination));
    stopRecording();
}

void ShortcutRecorder::showMessage(const std::optional<QString>& refusal)
{
    // Where the desktop offers no shortcuts that is said from the start, since no combination can be kept.
    const QString text =
        refusal.value_or(m_registry.offered() ? QString() : ShortcutRegistry::notOfferedText());
    m_message->setText(text);
    m_message->setVisible(!text.isEmpty());
}

void ShortcutRecorder::refresh()
{
    if (m_recording)
        return;
    // Checked first because combination() still gives the old choice while the desktop is
    // deciding.
    if (const std::optional<KeyCombination> pending = m_registry.pending(m_name)) {
        showText(QStringLiteral("%1 (waiting for the desktop)").arg(ShortcutRegistry::text(*pending)));
        return;
    }
    const std::optional<KeyCombination> combination = m_registry.combination(m_name);
    showText(combination ? ShortcutRegistry::text(*combination) : QStringLiteral("Record Shortcut"));
}

void ShortcutRecorder::showText(const QString& text)
{
    // A combination may hold "&", which a button reads as its mnemonic.
    m_button->setText(QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")));
}

QString ShortcutRecorder::shownText() const
{
    // Undoes the doubling in showText(): "Ctrl+&&" on the button is returned as "Ctrl+&".
    return m_button->text().replace(QStringLiteral("&&"), QStringLiteral("&"));
}

} // namespace tessary
