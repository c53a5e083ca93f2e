#pragma once

#include "platform/GlobalHotKeys.h"

#include <QSocketNotifier>
#include <QString>
#include <map>
#include <memory>

namespace tessary {

// Global key combinations through passive key grabs on the root window, on a connection of its own.
class XcbGlobalHotKeys final : public GlobalHotKeys {
    Q_OBJECT

public:
    // display is a DISPLAY name; empty means the environment's. Throws std::runtime_error when the
    // display cannot be reached.
    explicit XcbGlobalHotKeys(const QString& display = {}, QObject* parent = nullptr);
    ~XcbGlobalHotKeys() override;

    // The grab is the X server's answer to one request, so it is answered at once.
    Registration add(int id, const KeyCombination& combination);
    void add(int id, const KeyCombination& combination, Answer done) override { done(add(id, combination)); }
    void remove(int id) override;
    // The native code is the X keycode; its first keysym is the key without Shift.
    int unshiftedKey(quint32 nativeScanCode, int key) const override;

private:
    struct Connection;
    struct Grab {
        quint8 keycode = 0;
        quint16 modifiers = 0;
    };
    void readEvents();
    void ungrab(const Grab& grab);

    std::unique_ptr<Connection> m_connection;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::map<int, Grab> m_grabs;
};

} // namespace tessary
