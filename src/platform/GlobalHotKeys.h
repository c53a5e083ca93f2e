#pragma once

#include <QObject>
#include <Qt>

#include <functional>

namespace tessary {

// A key with modifiers, as Qt names them (Qt::Key_4 with Ctrl, Alt and Shift).
struct KeyCombination {
    int key = 0;
    Qt::KeyboardModifiers modifiers = {};

    friend bool operator==(const KeyCombination&, const KeyCombination&) = default;
};

// System-wide key combinations: each registered combination reports its release (never its press or
// the key's auto-repeat), whichever window has the keyboard. Lock keys (Caps, Num, Scroll) do not matter.
class GlobalHotKeys : public QObject {
    Q_OBJECT

public:
    enum class Registration {
        registered,
        // Another program already holds the combination.
        taken,
        // The key does not exist on this keyboard or cannot be named.
        unsupported,
        // The desktop did not grant it (its own choice or the user's).
        refused,
    };

    using QObject::QObject;

    // Whether this session lets a program have system-wide shortcuts at all.
    virtual bool offered() const { return true; }
    using Answer = std::function<void(Registration)>;

    // Whether add() answers before it returns; a grab that cannot be tried cheaply is not tried.
    virtual bool answersAtOnce() const { return true; }

    // Replaces whatever id had before. done runs on this object's thread with the outcome: at once where
    // the grab is local, later where the desktop decides (it may ask the user first). Never blocks.
    virtual void add(int id, const KeyCombination& combination, Answer done) = 0;
    virtual void remove(int id) = 0;

    // The key as the keyboard names it without Shift, for the key with this native code that typed key
    // (the "7" of Shift+7, which types "&" on a US layout): a combination is shown and kept by its key,
    // not by the symbol Shift makes of it. key itself where the keyboard cannot tell.
    virtual int unshiftedKey(quint32 nativeScanCode, int key) const
    {
        Q_UNUSED(nativeScanCode);
        return key;
    }

signals:
    void released(int id);
};

} // namespace tessary
