#pragma once

#include "app/recording/RecordingOverlayPanels.h"
#include "app/recording/RecordingRegionOverlay.h"

#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>
#include <optional>

namespace tessary {

// The region overlay as two small windows of the application: the outline and the Stop bar.
class RecordingRegionOverlayWindows : public QObject, public RecordingRegionOverlay {
    Q_OBJECT

public:
    // A display's whole area and the part of it outside panels, in screen pixels, and its pixels per
    // point.
    struct DisplayGeometry {
        QRect frame{};
        QRect visibleFrame{};
        qreal scale = 1;
    };
    // The display of a region by its name; nothing when it is gone.
    using ScreenGeometry = std::function<std::optional<DisplayGeometry>(const QString& displayID)>;

    // Without a lookup, the application's screens are asked.
    explicit RecordingRegionOverlayWindows(ScreenGeometry screenGeometry = {}, QObject* parent = nullptr);
    ~RecordingRegionOverlayWindows() override;

    void present(const RecordingRegion& region, bool orderFront, std::function<void()> onStop) override;
    void show(qint64 elapsedSeconds) override;
    void hide() override;

    // The Stop button's action: disables it, then stops; a disabled or absent button does nothing.
    void stopClicked();

    static std::optional<DisplayGeometry> applicationScreenGeometry(const QString& displayID);
    // "%d:%02d" of whole minutes and seconds; minutes never wrap into hours; below 0 reads 0:00.
    static QString timerText(qint64 elapsedSeconds);

    RecordingBorderView* borderPanel() const { return m_border; }
    RecordingControlsBar* controlsPanel() const { return m_controls; }

private:
    void dropControls();

    ScreenGeometry m_screenGeometry;
    QPointer<RecordingBorderView> m_border;
    QPointer<RecordingControlsBar> m_controls;
    std::optional<RecordingRegion> m_region;
    std::function<void()> m_onStop;
    bool m_orderFront = true;
};

} // namespace tessary
