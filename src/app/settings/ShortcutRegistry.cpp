/*
 * Keeps a key combination for each named shortcut in the settings and has GlobalHotKeys grab it. A
 * new choice runs from setCombination() through apply() to the grab, and it is written to the
 * settings only when the answer is no refusal. That answer may come during the call or long after,
 * which decides whether it is returned or signalled. A name's enum value serves as its grab id and
 * as its index into the handlers, pending choices and request counters, so the values must stay
 * consecutive from 0.
 */
#include "app/settings/ShortcutRegistry.h"

#include "core/common/UserMessage.h"
#include "core/settings/SettingsStore.h"

#include <QKeySequence>
#include <QPointer>

#include <memory>

namespace tessary {
namespace {

constexpr Qt::KeyboardModifiers kCaptureModifiers = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;

// This and the next two are the messages for the three answers other than registered that apply()
// handles.
QString alreadyUsed(const KeyCombination& combination)
{
    return QStringLiteral("%1 is already used by another program. Choose another shortcut.")
        .arg(ShortcutRegistry::text(combination));
}

QString notAvailable(const KeyCombination& combination)
{
    return QStringLiteral("%1 cannot be used as a shortcut on this keyboard.")
        .arg(ShortcutRegistry::text(combination));
}

QString refusedByDesktop(const KeyCombination& combination)
{
    return QStringLiteral("The desktop did not grant %1 as a shortcut. Allow it in the desktop's shortcut "
                          "settings, or choose another shortcut.")
        .arg(ShortcutRegistry::text(combination));
}

} // namespace

ShortcutRegistry::ShortcutRegistry(SettingsStore& settings, GlobalHotKeys& hotKeys, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_hotKeys(hotKeys)
{
    connect(&m_hotKeys, &GlobalHotKeys::released, this, [this](int id) {
        // The ids apply() uses for mere checks are negative and end here. The last test matters
        // because calling an empty std::function throws.
        if (id >= 0 && id < static_cast<int>(m_handlers.size()) && m_handlers[static_cast<size_t>(id)])
            m_handlers[static_cast<size_t>(id)]();
    });
}

QString ShortcutRegistry::nameText(ShortcutName name)
{
    // These texts are part of the settings keys, so changing one would cut its name off from the
    // choice already stored.
    switch (name) {
    case ShortcutName::captureRegion:
        return QStringLiteral("captureRegion");
    case ShortcutName::captureDisplay:
        return QStringLiteral("captureDisplay");
    case ShortcutName::stopRecording:
        return QStringLiteral("stopRecording");
    case ShortcutName::captureWindow:
        return QStringLiteral("captureWindow");
    case ShortcutName::captureProtectedRegion:
        return QStringLiteral("captureProtectedRegion");
    }
    return {};
}

QString ShortcutRegistry::settingsKey(ShortcutName name)
{
    return QStringLiteral("KeyboardShortcuts_") + nameText(name);
}

std::optional<KeyCombination> ShortcutRegistry::defaultCombination(ShortcutName name)
{
    switch (name) {
    case ShortcutName::captureRegion:
        return KeyCombination{Qt::Key_4, kCaptureModifiers};
    case ShortcutName::captureDisplay:
        return KeyCombination{Qt::Key_3, kCaptureModifiers};
    // The remaining names have no combination until the user records one.
    default:
        return std::nullopt;
    }
}

QString ShortcutRegistry::text(const KeyCombination& combination)
{
    // The portable form is not translated, so stored text can be read back under another interface
    // language.
    return QKeySequence(QKeyCombination(combination.modifiers, static_cast<Qt::Key>(combination.key)))
        .toString(QKeySequence::PortableText);
}

std::optional<KeyCombination> ShortcutRegistry::parse(const QString& text)
{
    const QKeySequence sequence = QKeySequence::fromString(text, QKeySequence::PortableText);
    // A key sequence can hold several combinations in a row: "Ctrl+A, Ctrl+B" counts 2 and is
    // turned down, as is text that yields none.
    if (sequence.count() != 1 || sequence[0].key() == Qt::Key_unknown)
        return std::nullopt;
    return KeyCombination{sequence[0].key(), sequence[0].keyboardModifiers()};
}

QString ShortcutRegistry::notOfferedText()
{
    return QStringLiteral(
        "This desktop does not offer global shortcuts. Capture from the tray menu instead.");
}

std::optional<KeyCombination> ShortcutRegistry::combination(ShortcutName name) const
{
    const QString key = settingsKey(name);
    if (!m_settings.contains(key))
        return defaultCombination(name);
    // A cleared or unreadable choice means no combination: the user's clearing must not bring back
    // the default.
    return parse(m_settings.stringValue(key));
}

std::optional<KeyCombination> ShortcutRegistry::pending(ShortcutName name) const
{
    return m_pending[static_cast<size_t>(idOf(name))];
}

std::optional<QString> ShortcutRegistry::setCombination(ShortcutName name,
                                                        const std::optional<KeyCombination>& combination)
{
    // Clearing is still let through where no shortcuts are offered.
    if (combination && !offered())
        return notOfferedText();
    for (const ShortcutName other : kShortcutNames) {
        // Defaults count too: Ctrl+Alt+Shift+3 is turned down for captureRegion as long as
        // captureDisplay still has it by default. The explicit this is needed because the
        // parameter hides the method of the same name.
        if (other != name && combination && this->combination(other) == combination)
            return QStringLiteral("%1 is already used by another Tessary shortcut.").arg(text(*combination));
    }
    const auto index = static_cast<size_t>(idOf(name));
    // If a second choice is made while the first is unanswered, the counter goes from 1 to 2, and
    // the answer to request 1 no longer matches when it arrives.
    const quint64 request = ++m_requests[index];
    struct State {
        bool inCall = true;
        bool answered = false;
        std::optional<QString> refusal;
    };
    // Shared with the callback, which may run after this method has returned and its locals are
    // gone.
    const auto state = std::make_shared<State>();
    apply(name, combination,
          [this, name, combination, index, request, state](const std::optional<QString>& refusal) {
              // An outdated answer must touch neither the settings nor the pending entry, which by
              // now belong to the newer request.
              if (m_requests[index] != request)
                  return;
              // Done before any signal, so that a listener asking for pending() no longer gets the
              // answered combination.
              m_pending[index].reset();
              std::optional<QString> outcome = refusal;
              if (!outcome) {
                  try {
                      // Clearing writes an entry as well instead of removing it, because
                      // combination() falls back to the default when the key is absent.
                      m_settings.commit(settingsKey(name),
                                        QJsonValue(combination ? text(*combination) : QString()));
                  } catch (...) {
                      outcome = currentUserMessage();
                      // The new combination is already grabbed but could not be stored, so the one
                      // combination() gives is applied again to bring the grab back in line. Its
                      // outcome is ignored, since the failed write is what gets reported.
                      apply(name, this->combination(name), [](const std::optional<QString>&) {});
                  }
              }
              // While setCombination() is still running the outcome is left for it to return.
              // Afterwards nobody is waiting for a return value and a signal carries it.
              if (state->inCall) {
                  state->answered = true;
                  state->refusal = outcome;
              } else if (outcome) {
                  emit refused(name, *outcome);
              } else {
                  emit changed(name);
              }
          });
    // From here on an answer counts as late and is signalled.
    state->inCall = false;
    if (state->answered)
        return state->refusal;
    // Reached only when the answer is still to come. Setting this before apply() would be wrong
    // for an immediate answer, whose callback has already reset the entry. Clearing is answered at
    // once, so an empty choice does not get here.
    m_pending[index] = combination;
    return std::nullopt;
}

void ShortcutRegistry::onRelease(ShortcutName name, std::function<void()> handler)
{
    // Stored before apply() runs, because apply() looks for the handler to tell a lasting grab
    // from a mere check.
    m_handlers[static_cast<size_t>(idOf(name))] = std::move(handler);
    // A stored combination another program took meanwhile simply does not act; the settings page
    // shows the name's combination and lets the user choose another.
    apply(name, combination(name), [](const std::optional<QString>&) {});
}

void ShortcutRegistry::apply(ShortcutName name, const std::optional<KeyCombination>& combination,
                             Outcome done)
{
    const int id = idOf(name);
    if (!combination) {
        // Letting go of a key needs no permission, so this is answered immediately, even where no
        // shortcuts are offered.
        m_hotKeys.remove(id);
        done(std::nullopt);
        return;
    }
    if (!m_hotKeys.offered()) {
        done(notOfferedText());
        return;
    }
    const bool attached = static_cast<bool>(m_handlers[static_cast<size_t>(id)]);
    // Without a handler the grab is only a check that the combination is free, which a desktop that asks
    // the user is not bothered with: it is asked once the handler comes.
    if (!attached && !m_hotKeys.answersAtOnce()) {
        done(std::nullopt);
        return;
    }
    // A check gets an id of its own that cannot meet a real one: names 0 to 4 map to -1 to -5.
    const int probe = attached ? id : -1 - id;
    // Read before the grab is requested. setCombination() stores the new choice only after the
    // answer, so this is still the old one.
    const std::optional<KeyCombination> previous = this->combination(name);
    // The desktop may answer after the registry has been destroyed. The pointer is then null and
    // the callback leaves without using this.
    const QPointer<ShortcutRegistry> alive(this);
    m_hotKeys.add(probe, *combination,
                  [this, alive, id, probe, attached, previous, combination,
                   done = std::move(done)](GlobalHotKeys::Registration registration) {
                      if (!alive)
                          return;
                      // After a refusal the name's earlier combination is requested again under
                      // its own id. A mere check has nothing to bring back, since it used a
                      // separate id.
                      const auto restore = [&] {
                          if (attached && previous)
                              m_hotKeys.add(id, *previous, [](GlobalHotKeys::Registration) {});
                      };
                      switch (registration) {
                      case GlobalHotKeys::Registration::registered:
                          // The check has shown that the combination is free, and keeping it would
                          // hold the key with no handler to act on it. It is released before
                          // done() runs, because done() may call apply() again after a failed
                          // write and reuse the same id.
                          if (!attached)
                              m_hotKeys.remove(probe);
                          done(std::nullopt);
                          return;
                      case GlobalHotKeys::Registration::taken:
                          restore();
                          done(alreadyUsed(*combination));
                          return;
                      case GlobalHotKeys::Registration::unsupported:
                          restore();
                          done(notAvailable(*combination));
                          return;
                      case GlobalHotKeys::Registration::refused:
                          restore();
                          done(refusedByDesktop(*combination));
                          return;
                      }
                  });
}

} // namespace tessary
