#pragma once

#include "platform/WindowList.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

namespace tessary {

// Takes this application's windows off the screen for a grab and puts them back afterwards, in the
// places they had among the other windows. The grab must wait for ready: a hidden window stays on screen
// until the server (and a window manager, for its frame) has unmapped it.
class OwnWindowWithdrawal : public QObject {
    Q_OBJECT

public:
    explicit OwnWindowWithdrawal(WindowList& windows, QObject* parent = nullptr);
    // Shows the windows again if restore() was not called; a restacking still under way is dropped.
    ~OwnWindowWithdrawal() override;

    // Hides every shown window of ours and calls ready once none is viewable any more (or after a limit,
    // so a window manager that keeps a frame cannot block captures). The tray icon stays: it lives inside
    // the tray's panel, not on screen as a window of ours.
    void withdraw(std::function<void()> ready);
    // Shows the hidden windows without taking the focus, then, once the window manager has them again,
    // puts each behind the window that was in front of it and gives the focus back to the one of ours
    // that had it. Does nothing after the first call.
    void restore();
    // Whether restore() is still waiting to put windows back in their places.
    bool isRestacking() const { return m_phase == Phase::restacking; }

private:
    enum class Phase { idle, withdrawing, settling, restacking };

    void poll();
    void restack();

    WindowList& m_windows;
    QList<QPointer<QWidget>> m_hidden;
    QList<QPointer<QWidget>> m_shown;
    QList<WindowId> m_topLevels;
    // Every shown window as it was before the withdrawal, front to back.
    QList<WindowId> m_stacking;
    std::optional<WindowId> m_active;
    bool m_activated = false;
    std::function<void()> m_ready;
    QTimer m_timer;
    std::chrono::steady_clock::time_point m_deadline;
    Phase m_phase = Phase::idle;
};

} // namespace tessary
