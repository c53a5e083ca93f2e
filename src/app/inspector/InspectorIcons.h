#pragma once

#include <QColor>
#include <QIcon>

namespace tessary {

// The inspector's small symbols: the desktop theme's icon where it has one, else a simple drawing in
// the given colour, so no button is ever blank.
enum class InspectorSymbol { copy, globe, app, photo, video };

QIcon inspectorIcon(InspectorSymbol symbol, const QColor& color);

} // namespace tessary
