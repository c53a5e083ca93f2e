#pragma once

#include "core/capture/CaptureWindows.h"

#include <QList>
#include <QString>

#include <optional>

namespace tessary {

// What the window chooser shows and decides: one row per offered window in the given order, the
// selected row, and the answer of "Capture Window".
class WindowChoice {
public:
    static constexpr QLatin1StringView kPanelTitle{"Capture a window"};
    static constexpr QLatin1StringView kHeading{"Choose a window"};
    static constexpr QLatin1StringView kHint{
        "Only the selected window is captured, without its shadow. Escape cancels."};
    static constexpr QLatin1StringView kCancel{"Cancel"};
    static constexpr QLatin1StringView kCapture{"Capture Window"};

    explicit WindowChoice(QList<ChooserWindow> windows);

    qsizetype rowCount() const { return m_windows.size(); }
    // The window's title, or "Untitled window" when it has none.
    QString rowTitle(qsizetype row) const;
    QString rowApplication(qsizetype row) const;
    WindowId rowNumber(qsizetype row) const { return m_windows[row].number; }

    // A row outside the list clears the selection.
    void selectRow(std::optional<qsizetype> row);
    const std::optional<WindowId>& selection() const { return m_selection; }
    bool canCapture() const { return m_selection.has_value(); }

private:
    QList<ChooserWindow> m_windows;
    std::optional<WindowId> m_selection;
};

} // namespace tessary
