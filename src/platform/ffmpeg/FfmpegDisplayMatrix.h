#pragma once

#include <QTransform>

struct AVStream;

namespace tessary {

// A stream's display transform from its track matrix (16.16 fixed point: a b / c d maps (x, y) to
// (a x + c y, b x + d y)); the identity when it has none.
QTransform streamDisplayTransform(const AVStream& stream);

} // namespace tessary
