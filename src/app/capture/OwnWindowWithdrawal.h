#pragma once

#include "platform/x11/WindowList.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>

namespace tessary {

// Takes this application's windows off the screen for a grab and puts them back afterwards. The grab
// must wait for ready: a hidden window stays on screen until the server (and a window manager, for its
// frame) has unmapped it.
class OwnWindowWithdrawal : public QObject {
    Q_OBJECT

public:
    explicit OwnWindowWithdrawal(WindowList& windows, QObject* parent = nullptr);
    // Shows the windows again if restore() was not called.
    ~OwnWindowWithdrawal() override;

    // Hides every visible top-level widget and calls ready once none is viewable any more (or after a
    // limit, so a window manager that keeps a frame cannot block captures).
    void withdraw(std::function<void()> ready);
    void restore();

private:
    void poll();

    WindowList& m_windows;
    QList<QPointer<QWidget>> m_hidden;
    QList<WindowId> m_topLevels;
    std::function<void()> m_ready;
    QTimer m_timer;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_settling = false;
};

} // namespace tessary
