/*
 * Filters the front-to-back window list for two uses: a sorted list of windows to choose from, and
 * a list for estimating what a region shows. Both drop this process's own windows and those
 * outside the normal layer. The second keeps the stacking order, which
 * CaptureSource::visibleApplications depends on.
 */
#include "core/capture/CaptureWindows.h"

#include "core/common/NameOrder.h"

#include <algorithm>

namespace tessary {

namespace {

constexpr int smallestWindowEdge = 2;

// A window that reports no process counts as foreign.
bool isOwn(const ScreenWindow& window, qint64 ownPid)
{
    return window.pid && *window.pid == ownPid;
}

QString sortKey(const ChooserWindow& window)
{
    return window.application.name + QLatin1Char(' ') + window.title;
}

bool precedes(const ChooserWindow& a, const ChooserWindow& b, const QCollator& collator)
{
    const int order = collator.compare(sortKey(a), sortKey(b));
    if (order != 0)
        return order < 0;
    // Two windows with the same application and title still get a fixed order, by number.
    return a.number < b.number;
}

} // namespace

QList<ChooserWindow> CaptureWindows::captureable(const QList<ScreenWindow>& frontToBack, qint64 ownPid,
                                                 const Namer& name)
{
    QList<ChooserWindow> kept;
    for (const ScreenWindow& window : frontToBack) {
        if (!window.isNormalLayer || isOwn(window, ownPid) ||
            window.contentFrame.width() < smallestWindowEdge ||
            window.contentFrame.height() < smallestWindowEdge)
            continue;
        // The namer runs last, only for windows that pass the other tests.
        std::optional<SourceApplication> application = name(window);
        if (!application)
            continue;
        kept.append(ChooserWindow{window.id, window.title, std::move(*application), window.contentFrame});
    }
    // One collator serves the whole sort instead of a new one for each comparison.
    const QCollator collator = NameOrder::collator();
    std::sort(kept.begin(), kept.end(), [&collator](const ChooserWindow& a, const ChooserWindow& b) {
        return precedes(a, b, collator);
    });
    return kept;
}

bool CaptureWindows::windowSortPrecedes(const ChooserWindow& a, const ChooserWindow& b)
{
    return precedes(a, b, NameOrder::collator());
}

QList<CaptureSource::Window> CaptureWindows::forRegionEstimate(const QList<ScreenWindow>& frontToBack,
                                                               qint64 ownPid, const Namer& name)
{
    QList<CaptureSource::Window> windows;
    for (const ScreenWindow& window : frontToBack) {
        if (!window.isNormalLayer || isOwn(window, ownPid) || window.frame.isEmpty() || window.opacity == 0.0)
            continue;
        // An unnamed window stays in the list, as it can hide others. At opacity 0.5 a window is
        // listed but hides nothing.
        windows.append(CaptureSource::Window{
            .frame = QRectF(window.frame),
            .application = name(window),
            .isOpaque = window.opacity == 1.0,
        });
    }
    return windows;
}

} // namespace tessary
