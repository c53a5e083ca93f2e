#pragma once

#include "core/capture/CaptureSource.h"
#include "core/capture/SourceApplication.h"
#include "platform/WindowList.h"

#include <QList>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>

namespace tessary {

// A window offered for a window capture.
struct ChooserWindow {
    WindowId number = 0;
    QString title;
    SourceApplication application;
    QRect contentFrame; // root pixels
};

// Turns the window list into what a capture needs. ownPid is this process: its windows are never
// offered and never counted.
class CaptureWindows {
public:
    using Namer = std::function<std::optional<SourceApplication>(const ScreenWindow&)>;

    // Ordinary windows of other applications at least 2 by 2 pixels, sorted by windowSortPrecedes.
    // Windows that nothing names are left out.
    static QList<ChooserWindow> captureable(const QList<ScreenWindow>& frontToBack, qint64 ownPid,
                                            const Namer& name);
    // By application name and title in the file manager's order, then by window number.
    static bool windowSortPrecedes(const ChooserWindow& a, const ChooserWindow& b);

    // The list CaptureSource::visibleApplications walks: ordinary windows of other processes that are
    // not fully transparent, opaque only at full opacity, in root pixels.
    static QList<CaptureSource::Window> forRegionEstimate(const QList<ScreenWindow>& frontToBack,
                                                          qint64 ownPid, const Namer& name);
};

} // namespace tessary
