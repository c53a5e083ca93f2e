/*
 * Keeps the offered windows and the chosen one, remembered by window number rather than by row.
 */
#include "app/capture/WindowChoice.h"

namespace tessary {

WindowChoice::WindowChoice(QList<ChooserWindow> windows)
    : m_windows(std::move(windows))
{}

QString WindowChoice::rowTitle(qsizetype row) const
{
    // The row is not checked here, unlike in selectRow: callers must pass 0 up to rowCount() - 1.
    const QString& title = m_windows[row].title;
    return title.isEmpty() ? QStringLiteral("Untitled window") : title;
}

QString WindowChoice::rowApplication(qsizetype row) const
{
    return m_windows[row].application.name;
}

void WindowChoice::selectRow(std::optional<qsizetype> row)
{
    if (row && *row >= 0 && *row < m_windows.size())
        m_selection = m_windows[*row].number;
    else
        m_selection.reset();
}

} // namespace tessary
