#pragma once

#include <QGuiApplication>
#include <QPoint>
#include <QStyleHints>
#include <QWidget>

// Where and when tests click widgets as a user does.
namespace tessary::test {

// Where a toggle takes a click: its box, not the empty width beyond its label.
inline QPoint onIndicator(const QWidget* toggle)
{
    return QPoint(8, toggle->height() / 2);
}

// A pause that keeps two clicks from counting as one double click.
inline int singleClickDelay()
{
    return QGuiApplication::styleHints()->mouseDoubleClickInterval() + 10;
}

} // namespace tessary::test
