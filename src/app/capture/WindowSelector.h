#pragma once

#include "core/capture/CaptureWindows.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class QScreen;

namespace tessary {

class WindowChooserPanel;

// Asks the user which window to capture through the chooser panel; answers once with the window's
// number or nothing.
class WindowSelector : public QObject {
    Q_OBJECT

public:
    using Answer = std::function<void(std::optional<WindowId>)>;

    explicit WindowSelector(QObject* parent = nullptr);
    ~WindowSelector() override;

    // Shows the panel centred on screen's available area. A choice still pending is answered with
    // nothing first; when stop is already requested, answers nothing at once without showing anything.
    void select(QList<ChooserWindow> windows, QScreen* screen, std::stop_token stop, Answer answer);
    // Closes the panel and answers the pending caller; later calls find no caller and only make sure the
    // panel is gone.
    void finish(std::optional<WindowId> answer);

    WindowChooserPanel* panel() const;

private:
    QPointer<WindowChooserPanel> m_panel;
    Answer m_completion;
    std::unique_ptr<std::stop_callback<std::function<void()>>> m_stopCallback;
    // Tells a late cancellation of an earlier choice from the current one.
    quint64 m_generation = 0;
};

} // namespace tessary
